import type { ClassSlides, Deck } from "../../shared/api";

// How decks are named wherever slides appear: the picker's rows, the chip, the live view's slide
// markers and toasts, and the review.

// "Lecture 5 - Eigenvalues" reads "Lecture 5 · Eigenvalues": a short leading part that ends in a
// number, then a separator with a space after it.
const NUMBERED_HEAD = /^(.{0,29}?\d)\s*[-–—:|]\s+(\S.*)$/su;

export function deckTitle(title: string): string {
  const trimmed = title.trim();
  const m = NUMBERED_HEAD.exec(trimmed);
  return m ? `${m[1]} · ${m[2]}` : trimmed;
}

export function headAndTopic(title: string): { head: string | null; topic: string } {
  const at = title.indexOf(" · ");
  if (at < 0) return { head: null, topic: title };
  return { head: title.slice(0, at), topic: title.slice(at + 3) };
}

// The text cut to `n` characters at a word's end, with "…" when anything was cut.
export function shorten(text: string, n: number): string {
  if (text.length <= n) return text;
  const words = text.slice(0, n + 1).replace(/\s*\S*$/u, "").trimEnd();
  return `${words || text.slice(0, n)}…`;
}

// The topic's first part: up to " and ", " & ", a spaced dash, ",", ":", ";" or "(".
const TOPIC_END = / and | & | [-–—] |[,:;(]/u;

export function shortName(deck: Pick<Deck, "title">): string {
  const { head, topic } = headAndTopic(deckTitle(deck.title));
  const cut = topic.search(TOPIC_END);
  const part = (cut < 0 ? topic : topic.slice(0, cut)).trim() || topic;
  if (head === null) return shorten(part, 30);
  return `${head} · ${shorten(part, Math.max(8, 30 - head.length - 3))}`;
}

export function lectureLabel(deck: Pick<Deck, "title" | "lecture">): string {
  if (deck.lecture !== undefined) return `Lecture ${deck.lecture}`;
  return headAndTopic(deckTitle(deck.title)).head ?? shortName(deck);
}

export const UNREAD = {
  mark: "Not read yet",
  hint: "Open its course in Chrome with Velmora’s extension, or drop the file here",
} as const;

export interface DeckRow {
  title: string;
  week: string | null;
  kind: Deck["kind"];
  unreadable: string | null;
  unread: typeof UNREAD | null;
}

export function deckRow(deck: Deck): DeckRow {
  return {
    title: deckTitle(deck.title),
    week: deck.week === undefined ? null : `Week ${deck.week}`,
    kind: deck.kind,
    unreadable: deck.readable ? null : "No words to read",
    unread: deck.readable && deck.pages === null ? UNREAD : null,
  };
}

// Why the service guessed this deck for today.
export function guessReason(guess: NonNullable<ClassSlides["guess"]>, decks: readonly Deck[]): string {
  const why = new Set(guess.why);
  if (why.has("next_after_last")) {
    const after = guess.after === undefined ? undefined : decks.find((d) => d.id === guess.after);
    return after ? `Next after ${lectureLabel(after)}` : "Next after last class";
  }
  if (why.has("unfinished")) return "Where you left off";
  if (why.has("syllabus")) return "On the syllabus for today";
  if (why.has("date")) return "Dated today";
  if (why.has("number")) {
    const deck = decks.find((d) => d.id === guess.deck_id);
    return deck?.lecture !== undefined ? `Today is lecture ${deck.lecture}` : "This week’s";
  }
  if (why.has("newest")) return "Newest upload";
  return "Today’s best guess";
}
