import type { Card } from "./schemas";
import { isProvisional, type LectureState } from "./state";

// The spellings a transcript may show for a first name (the name form's generator).
export type Spellings = (first: string) => readonly string[];

const LOOK_BACK_MS = 2_000;
const WORDS_BEFORE = 25;
const NAME_SLACK = 3;
const WORDS_SHOWN = 30;

const wordsOf = (text: string): string[] => text.split(/\s+/).filter((w) => w !== "");

export const foldName = (word: string): string =>
  word
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9']/g, "");

function capitalised(word: string): boolean {
  const first = word.match(/\p{L}/u)?.[0];
  return first !== undefined && first !== first.toLowerCase() && first === first.toUpperCase();
}

// What was said since the student's name, for a provisional name card whose context is still
// empty; null when there is nothing to show.
export function heardSinceName(s: LectureState, card: Card, spellings: Spellings): string | null {
  if (card.trigger !== "name" || !isProvisional(card) || card.context.trim() !== "") return null;
  const { paragraphs, tail } = s.transcript;
  const from = card.at_ms - LOOK_BACK_MS;
  let first = paragraphs.length;
  while (first > 0 && (paragraphs[first - 1]?.endMs ?? 0) >= from) first--;

  let words: string[];
  let namePos: number;
  const head = paragraphs[first];
  if (!head) {
    words = wordsOf(tail);
    namePos = 0;
  } else {
    const own = wordsOf(head.text);
    const duration = Math.max(1, head.endMs - head.startMs);
    const pos = Math.min(own.length, Math.round(Math.max(0, (own.length * (card.at_ms - head.startMs)) / duration)));
    const start = Math.max(0, pos - WORDS_BEFORE);
    words = [...own.slice(start), ...paragraphs.slice(first + 1).flatMap((p) => wordsOf(p.text)), ...wordsOf(tail)];
    namePos = pos - start;
  }

  const firstName = card.name ? wordsOf(card.name)[0] : undefined;
  const names = new Set((firstName ? spellings(firstName).map(foldName) : []).filter((n) => n !== ""));
  const names_ = (w: string) => capitalised(w) && names.has(foldName(w));

  let startAt = -1;
  if (names.size > 0) {
    for (let i = 0; i < words.length; i++) {
      if (!names_(words[i] ?? "")) continue;
      if (i > namePos + NAME_SLACK) {
        if (startAt < 0) startAt = i;
        break;
      }
      startAt = i;
    }
  }
  if (startAt < 0) startAt = Math.min(namePos, words.length);
  const text = words.slice(startAt).slice(-WORDS_SHOWN).join(" ");
  return text === "" ? null : text;
}

// Heard words as the views quote them: a finished sentence as it is, else cut off with "…".
export function quoteHeard(words: string): string {
  if (/[.?!…]$/.test(words)) return words;
  return `${words.replace(/[,;:]$/, "")}…`;
}
