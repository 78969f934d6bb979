import { z } from "../zod";

// The server messages as the native side hands them to the pages. The rules are the native
// validation's, no stricter: a message the native side passed is never refused here, so nothing it
// carries is lost (a stricter page would drop whole transcript batches over one odd entry).

// Milliseconds on the lecture's timeline. The native side writes 64-bit integers, which JSON
// numbers carry only approximately above 2^53, so any non-negative integer value is taken.
const ms = z.number().refine((n) => Number.isInteger(n) && n >= 0, "must be a whole number of ms, not negative");
const id = z.string().min(1);
const text = z.string();
const count = z.number().refine((n) => Number.isInteger(n) && n >= 0, "must be a whole number, not negative");

export const roleSchema = z.enum(["professor", "student", "video", "unknown"]);
export const triggerSchema = z.enum(["name", "question", "assist"]);
const windowMin = z.union([z.literal(2), z.literal(5), z.literal(10)]);

const fragment = z.object({ text: z.string().min(1), anchor_ms: ms });
const keyedFragment = fragment.extend({ key: z.string().min(1).optional() });

// "http://" or "https://" in any case, then at least one character and no white space (the set \s
// matches, which is also the native side's set).
const httpLink = /^https?:\/\/\S+$/i;
const pngDataUrl = /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/;

const source = z.object({
  url: z.string().max(2000).regex(httpLink),
  title: z.string().max(300),
  icon: z.string().max(16000).regex(pngDataUrl).optional(),
});

const deck = z.object({
  id,
  title: text,
  module: text.nullable(),
  kind: z.enum(["slides", "pdf", "document", "page"]),
  pages: count.nullable(),
  readable: z.boolean(),
  source: z.enum(["canvas", "blackboard", "own"]),
  url: text.nullable(),
  week: count.optional(),
  lecture: count.optional(),
});

const token = z.object({
  text,
  start_ms: ms,
  end_ms: ms,
  speaker: text.optional(),
  is_final: z.boolean(),
  segment_id: text.optional(),
  role: roleSchema.optional(),
  name: text.optional(),
});

// A list of which each entry is checked on its own: an entry that does not fit is left out and the
// rest of the message stands. A failed entry is caught in place and the gaps dropped by an
// overwrite, not a transform: a tokens message comes several times a second, and a transform
// step cost several times the rest of its check.
function entries<T extends z.ZodType>(entry: T) {
  const list = z.array(entry.nullable().catch(null)).overwrite((items) => items.filter((item) => item !== null));
  // Once checked the list holds no gaps.
  return list as unknown as z.ZodType<z.output<T>[]>;
}

const rosterEntry = z.object({ role: roleSchema, name: text.nullable() });
export type RosterEntry = z.output<typeof rosterEntry>;

// The roster is read into a Map: its keys are speaker labels from the service, and a key such as
// "__proto__" must stay a key.
const roster = z.custom<object>((v) => typeof v === "object" && v !== null && !Array.isArray(v)).transform((v, ctx) => {
  const out = new Map<string, RosterEntry>();
  for (const [speaker, value] of Object.entries(v)) {
    const read = rosterEntry.safeParse(value);
    if (!read.success) {
      ctx.addIssue({ code: "custom", message: "a roster entry needs a role and a name or null", path: [speaker] });
      return z.NEVER;
    }
    out.set(speaker, read.data);
  }
  return out;
});

const also = z.object({ at_ms: ms, context: z.string().min(1), answer: z.string().min(1), key: z.string().min(1).optional() });

export const cardSchema = z.object({
  type: z.literal("card"),
  trigger: triggerSchema,
  at_ms: ms,
  concept: text,
  context: text,
  fragments: z.array(keyedFragment),
  answer: z.string().min(1).optional(),
  key: z.string().min(1).optional(),
  steps: z.boolean().optional(),
  name: z.string().min(1).optional(),
  also: z.array(also).min(1).max(2).optional(),
  lookup: z.enum(["searching", "not_found", "thinking"]).optional(),
  source: source.optional(),
});

const emptyReason = z.enum(["nothing_heard", "no_answer", "week_limit"]);

const point = z.object({
  id: z.string().min(1).max(40),
  text: z.string().min(1).max(100),
  say: z.string().min(1).max(220),
  kind: z.enum(["fact", "why", "link", "question"]),
  state: z.enum(["open", "said", "mine"]),
});

export const serverMessageSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("state"), role: z.enum(["source", "listener"]), session_id: id, timeline_offset_ms: ms }),
  z.object({ type: z.literal("tokens"), tokens: entries(token) }),
  z.object({ type: z.literal("roster"), roster }),
  cardSchema,
  z.object({ type: z.literal("card_withdrawn"), at_ms: ms }),
  z.object({ type: z.literal("notes"), outline: text }),
  z.object({ type: z.literal("wrap"), about: text, owe: z.array(fragment), gaps: z.array(text) }),
  z
    .object({
      type: z.literal("catch_up_result"),
      window_min: windowMin,
      from_ms: ms,
      to_ms: ms,
      now: keyedFragment.nullable(),
      bullets: z.array(keyedFragment),
      alerts: z.array(fragment),
    })
    .refine((m) => m.now !== null || m.bullets.length > 0, "a catch-up says where the class is or what it covered"),
  z.object({ type: z.literal("catch_up_empty"), window_min: windowMin, reason: emptyReason }),
  z.object({
    type: z.literal("suggest_result"),
    from_ms: ms,
    to_ms: ms,
    questions: z.array(keyedFragment.extend({ quote: z.string().min(1).optional() })).min(1).max(3),
  }),
  z.object({ type: z.literal("suggest_empty"), reason: emptyReason }),
  z.object({ type: z.literal("assist_empty"), reason: z.enum(["nothing_heard", "no_card", "limit", "week_limit"]) }),
  z.object({ type: z.literal("class_over"), stops_at: ms }),
  z.object({ type: z.literal("kept_going") }),
  z.object({
    type: z.literal("answer"),
    at_ms: ms,
    state: z.enum(["listening", "right", "other", "done"]),
    words: text.optional(),
  }),
  z.object({
    type: z.literal("slides"),
    decks: entries(deck),
    picked_by: z.enum(["guess", "heard", "student"]).nullable(),
    switched_from: z.array(id).min(1).optional(),
  }),
  z.object({ type: z.literal("slide_now"), deck_id: id, n: count.refine((n) => n >= 1), title: text.nullable() }),
  z.object({
    type: z.literal("mode"),
    mode: z.enum(["lecture", "discussion"]),
    reason: z.enum(["class", "student", "hours_used"]),
    discussion_left_s: z.number().refine((n) => Number.isFinite(n) && n >= 0, "must not be negative"),
  }),
  z.object({ type: z.literal("points"), topic: z.string().max(60), items: z.array(point).max(6), nudge: text.nullable(), at_ms: ms }),
  z.object({ type: z.literal("ack"), at_ms: ms }),
  z.object({ type: z.literal("ended"), reason: z.enum(["stopped", "scheduled_end", "silence", "hard_cap", "error"]) }),
]);

export type ServerMessage = z.output<typeof serverMessageSchema>;
export type MessageOf<T extends ServerMessage["type"]> = Extract<ServerMessage, { type: T }>;
export type Card = Omit<MessageOf<"card">, "type">;
export type CardTrigger = z.output<typeof triggerSchema>;
export type Role = z.output<typeof roleSchema>;
export type SlideDeck = z.output<typeof deck>;
export type KeyedFragment = z.output<typeof keyedFragment>;
export type DiscussionPoint = z.output<typeof point>;
export type SourceLink = z.output<typeof source>;
