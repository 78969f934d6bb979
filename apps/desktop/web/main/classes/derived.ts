import type { Class, Followup, LectureCard } from "../../shared/api";
import type { HomeState } from "./home-model";

// What the pages read out of the home store for one class.

export const selectedClass = (s: HomeState): Class | null => s.classes.find((c) => c.id === s.selectedId) ?? null;

export const todosOf = (s: HomeState, classId: string): Followup[] =>
  s.followups.items.filter((f) => f.class_id === classId);

export function latestOf(s: HomeState, classId: string): LectureCard | null {
  const byClass = s.latest.byClass.find((l) => l.class_id === classId);
  if (byClass) return byClass;
  return s.latest.item?.class_id === classId ? s.latest.item : null;
}

// Neither read failed, and there is no to-do and no last lecture of this class.
export const hasNothingYet = (s: HomeState, classId: string) =>
  s.followups.status !== "unavailable" &&
  s.latest.status !== "unavailable" &&
  todosOf(s, classId).length === 0 &&
  latestOf(s, classId) === null;

export const lectureTitle = (l: { title?: string | null; about?: string | null; opening: string | null }) =>
  l.title || l.about || l.opening || "Your recorded lecture";

export const countFact = (n: number | null | undefined, word: string) =>
  n ? `${n} ${word}${n === 1 ? "" : "s"}` : null;
