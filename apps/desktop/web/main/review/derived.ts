import { useMemo } from "react";
import { transcriptText } from "./copy";
import { lostIdeas, momentsOf } from "./moments";
import { partsOf, sectionsOf } from "./sections";
import type { ReviewState } from "./state";
import { handOffBody } from "./your-ai/texts";
import { clean } from "./text";

// What the screens show that follows from the review state: the parts and sections of the
// transcript, its moments, and the texts copied out of it.
export function useDerived(s: ReviewState) {
  const parts = useMemo(() => partsOf(s.notes), [s.notes]);
  const sections = useMemo(() => sectionsOf(s.paragraphs, parts), [s.paragraphs, parts]);
  const moments = useMemo(() => momentsOf(s.moments, s.cardMoments, s.notes), [s.moments, s.cardMoments, s.notes]);
  const lostIn = useMemo(() => (s.notes ? lostIdeas(s.notes, s.moments) : new Set<number>()), [s.notes, s.moments]);
  return { parts, sections, moments, lostIn };
}

export type Derived = ReturnType<typeof useDerived>;

// The sections alone, outside a component (a question handed to an outside app from a button).
export const sectionsNow = (s: ReviewState): Pick<Derived, "sections"> => ({ sections: sectionsOf(s.paragraphs, partsOf(s.notes)) });

// The lecture's title as the review shows it: the notes' title, display-cleaned, else the title
// it was opened with.
export const shownTitle = (s: Pick<ReviewState, "notes" | "title">): string => clean(s.notes?.title ?? "") || s.title;

export function copiedTranscript(s: ReviewState, d: Pick<Derived, "sections">): string {
  return transcriptText({ title: shownTitle(s), lecture: s.title, day: s.day, minutes: s.minutes }, d.sections);
}

// The lecture for an outside app: the date as its day, and no student named.
export function handedOverBody(s: ReviewState, d: Pick<Derived, "sections">): string {
  const transcript = transcriptText({ title: shownTitle(s), lecture: s.title, day: s.date, minutes: s.minutes }, d.sections, false);
  return handOffBody(s.notes, transcript);
}
