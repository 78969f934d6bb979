import type { Deck, LectureSlides } from "../../shared/api";
import { clean, cutUnits, stamp } from "./text";

// The lecture's slides lined up with what was said over them.

export interface SaidOver {
  atMs: number;
  stamp: string;
  text: string;
}

export interface Slide {
  id: string;
  deckId: string;
  deck: string;
  n: number;
  // How many slides of its deck the lecture has.
  of: number;
  title: string;
  lines: string[];
  atMs: number | null;
  stamp: string | null;
  said: SaidOver[];
}

export const slideLines = 10;

export function slidesOf(answer: LectureSlides, deckLabel: (deck: Deck) => string): Slide[] {
  const decks = new Map(answer.decks.map((d) => [d.deck.id, d.deck]));
  const perDeck = new Map<string, number>();
  for (const s of answer.slides) perDeck.set(s.deck_id, (perDeck.get(s.deck_id) ?? 0) + 1);
  return answer.slides.map((s, i) => {
    const deck = decks.get(s.deck_id);
    const title = s.title === null ? "" : clean(s.title).trim();
    return {
      id: `${i}`,
      deckId: s.deck_id,
      deck: deck ? deckLabel(deck) : "",
      n: s.n,
      of: perDeck.get(s.deck_id) ?? 0,
      title: title || `Page ${s.n}`,
      lines: s.text
        .split("\n")
        .map((l) => clean(l).trim())
        .filter((l) => l !== "")
        .slice(0, slideLines),
      atMs: s.at_ms,
      stamp: s.at_ms === null ? null : stamp(s.at_ms),
      said: s.said.map((x) => ({ atMs: x.at_ms, stamp: stamp(x.at_ms), text: clean(x.text) })),
    };
  });
}

// The slide shown first: the first that came up in class, else the first.
export const firstShown = (slides: readonly Slide[]) => Math.max(0, slides.findIndex((s) => s.atMs !== null));

// The longest question the chat takes.
export const questionMax = 2000;

// "Explain slide 3 of Lecture 5, “Spectra”, with what was said over it in class.", with the
// deck named only when the lecture has several, and a long title cut to keep within the limit.
export function slideQuestion(slide: Slide, severalDecks: boolean): string {
  const make = (title: string) =>
    `Explain slide ${slide.n}${severalDecks ? ` of ${slide.deck}` : ""}, “${title}”, with what was said over it in class.`;
  const over = make(slide.title).length - questionMax;
  if (over <= 0) return make(slide.title);
  const room = Math.max(0, slide.title.length - over - 1);
  return make(`${cutUnits(slide.title, room)}…`).slice(0, questionMax);
}
