import type { Paragraph } from "../shared/lecture/state";

// What the big cards quote of the transcript around a moment: "They said" and "Just said".
export interface Said {
  text: string;
  atMs: number;
}

const RUN = 36;
// A paragraph holds a moment from its start to this long after its end.
const HOLD_AFTER_MS = 2_000;

const wordsOf = (text: string): string[] => text.split(/\s+/).filter((w) => w !== "");

// The transcript's words in order, and the place of the word said at `at` among them (the
// paragraph that holds the moment, in proportion to time); null when no paragraph holds it.
function place(paragraphs: readonly Paragraph[], at: number): { words: string[]; index: number } | null {
  const words: string[] = [];
  let index: number | null = null;
  for (const p of paragraphs) {
    const own = wordsOf(p.text);
    if (index === null && p.startMs <= at && at <= p.endMs + HOLD_AFTER_MS) {
      const duration = Math.max(1, p.endMs - p.startMs);
      const pos = Math.min(own.length, Math.round(Math.max(0, (own.length * (at - p.startMs)) / duration)));
      index = words.length + pos;
    }
    words.push(...own);
  }
  return index === null ? null : { words, index };
}

function cut(words: string[], from: number, to: number, atMs: number): Said | null {
  const run = words.slice(from, to);
  if (run.length === 0) return null;
  const text = `${from > 0 ? "…" : ""}${run.join(" ")}${to < words.length ? "…" : ""}`;
  return { text, atMs };
}

// The words said from `at` on.
export function saidFrom(paragraphs: readonly Paragraph[], at: number): Said | null {
  const found = place(paragraphs, at);
  return found ? cut(found.words, found.index, found.index + RUN, at) : null;
}

// The words said up to `at`.
export function saidUntil(paragraphs: readonly Paragraph[], at: number): Said | null {
  const found = place(paragraphs, at);
  return found ? cut(found.words, Math.max(0, found.index - RUN), found.index, at) : null;
}

// "They said" of a card: from the first fragment said at another moment than the card's, else up
// to the card's moment.
export function saidAroundCard(paragraphs: readonly Paragraph[], card: { at_ms: number; fragments: readonly { anchor_ms: number }[] }): Said | null {
  const other = card.fragments.find((f) => f.anchor_ms !== card.at_ms);
  return other ? saidFrom(paragraphs, other.anchor_ms) : saidUntil(paragraphs, card.at_ms);
}
