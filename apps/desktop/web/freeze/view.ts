import { z } from "../shared/zod";
import { heardSinceName, type Spellings } from "../shared/lecture/heard";
export { quoteHeard } from "../shared/lecture/heard";
import type { Card } from "../shared/lecture/schemas";
import type { LectureState } from "../shared/lecture/state";
import { stamp } from "../shared/lecture/stamp";

const viewSchema = z.object({
  name: z.string(),
  asked: z.string(),
  stamp: z.string(),
  answer: z.string(),
  key: z.string().nullable(),
  label: z.enum(["Know this", "Steps", "Why"]),
  steps: z.boolean(),
  points: z.array(z.object({ text: z.string(), key: z.string().nullable() })),
  preview: z.boolean(),
  thinking: z.literal(true).optional(),
  heard: z.string().optional(),
});

export type FreezeView = z.output<typeof viewSchema>;

const LOOKUP_WORDS = {
  searching: "Looking it up on the web…",
  not_found: "Nothing found on the web",
  thinking: "Thinking…",
} as const;

export function freezeView(card: Card, state: LectureState, spellings: Spellings): FreezeView {
  const asked = card.context.trim();
  const answerText = card.answer?.trim() ?? "";
  let answer: string;
  if (answerText !== "") answer = answerText;
  else if (card.lookup) answer = LOOKUP_WORDS[card.lookup];
  else answer = card.concept.trim() || asked;
  const label = card.answer === undefined ? "Know this" : card.steps === true ? "Steps" : "Why";
  const view: FreezeView = {
    name: card.name?.trim() || "You",
    asked,
    stamp: stamp(card.at_ms),
    answer,
    // The key marks words of the answer, not of the lookup's words in its place.
    key: answerText === "" && card.lookup ? null : (card.key ?? null),
    label,
    steps: label === "Steps",
    points: card.fragments.map((f) => ({ text: f.text, key: f.key ?? null })),
    preview: false,
  };
  if (card.lookup !== "thinking") return view;
  const heard = heardSinceName(state, card, spellings);
  return heard === null ? { ...view, thinking: true } : { ...view, thinking: true, heard };
}



// A view as another window sent it; anything else is no view.
export function readFreezeView(value: unknown): FreezeView | null {
  const read = viewSchema.safeParse(value);
  return read.success ? read.data : null;
}
