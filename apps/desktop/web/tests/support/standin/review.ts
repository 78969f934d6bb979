import type { Deck, LectureSlides, Notes, Segment } from "../../../shared/api";
import { deckPages } from "./fixtures";

// What the service makes of a lecture once it has ended, as the review reads it: notes written
// from what was said (the ideas at the moments they came up, what is due), and the slides shown
// during the lecture lined up with what was said over each.

// A slide the live session showed, and when.
export interface SlideShown {
  deck_id: string;
  n: number;
  at_ms: number;
}

const said = (segments: readonly Segment[], words: string) =>
  segments.find((s) => s.text.toLowerCase().includes(words))?.start_ms ?? null;

// Notes for a lecture of the scripted kind (eigenvalues); none when nothing was said that the
// notes could be written from.
export function notesFrom(segments: readonly Segment[]): Notes | null {
  const direction = said(segments, "keeps its direction");
  const singular = said(segments, "subtract lambda");
  const rotation = said(segments, "rotation");
  const due = said(segments, "problem set three");
  if (direction === null && singular === null && rotation === null) return null;
  const idea = (title: string, at_ms: number | null, text: string, rule: string, example: string, watch_out: string) =>
    ({ title, at_ms, idea: text, rule, example, matrix: [] as string[][], watch_out, builds_on: [] as number[] });
  return {
    title: "Eigenvalues",
    summary: "What eigenvectors and eigenvalues are, how to find them, and why a rotation has none.",
    ideas: [
      idea("Eigenvectors keep their direction", direction, "A matrix only stretches some vectors; the factor is the eigenvalue.",
        "Av = λv", "The factor by which the vector is stretched is λ.", "The zero vector does not count."),
      {
        ...idea("The characteristic polynomial", singular, "Eigenvalues are where A − λI is singular.", "det(A − λI) = 0",
          "The matrix with rows 2 1 and 1 2 gives λ² − 4λ + 3, so λ is 1 or 3.", "Subtract λ only on the diagonal."),
        matrix: [["2", "1"], ["1", "2"]],
      },
      idea("Rotations have no real eigenvalues", rotation, "A rotation turns every vector, so no direction stays.", "", "", ""),
    ],
    check: [
      { question: "What is an eigenvalue?", answer: "The factor by which an eigenvector is stretched." },
      { question: "What are the eigenvalues of the matrix with rows 2 1 and 1 2?", answer: "One and three." },
    ],
    terms: [
      { term: "Eigenvalue", definition: "The stretch factor λ in Av = λv.", at_ms: direction },
      { term: "Characteristic polynomial", definition: "det(A − λI) as a polynomial in λ.", at_ms: singular },
    ],
    alerts: due === null ? [] : [{ text: "For Friday, problem set three covers exactly this", anchor_ms: due, what: "Problem set 3", when: "Friday" }],
  };
}

// The lecture's decks with each page's time (the first time it came up) and what was said while
// it was up (until the next slide came).
export function slidesFrom(
  decks: readonly Deck[], shown: readonly SlideShown[], segments: readonly Segment[], pickedBy: "guess" | "student",
): LectureSlides {
  const order = [...shown].sort((a, b) => a.at_ms - b.at_ms);
  return {
    decks: decks.map((deck) => ({ deck, picked_by: pickedBy })),
    slides: decks.flatMap((deck) =>
      (deckPages[deck.id] ?? []).map((p) => {
        const first = order.findIndex((s) => s.deck_id === deck.id && s.n === p.n);
        if (first < 0) return { deck_id: deck.id, n: p.n, title: p.title, text: p.text, notes: null, at_ms: null, said: [] };
        const from = order[first]!.at_ms;
        const until = order[first + 1]?.at_ms ?? Infinity;
        const over = segments.filter((s) => s.start_ms >= from && s.start_ms < until).slice(0, 3).map((s) => ({ at_ms: s.start_ms, text: s.text }));
        return { deck_id: deck.id, n: p.n, title: p.title, text: p.text, notes: null, at_ms: from, said: over };
      })),
  };
}
