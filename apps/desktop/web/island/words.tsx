import { useEffect, useReducer, type ReactNode } from "react";
import type { Clock } from "../shared/clock";
import { initialLectureState, type LectureState } from "../shared/lecture/state";
import { useLecture } from "../shared/lecture/select";

// New words come every few seconds, and most of the island never shows them: the strip (the
// figure and the minutes), a card, a note. So the island draws the lecture in two parts. The strip
// and the panel take it without its words (the transcript and the word keys left empty, along
// with what the island never shows: the slides and the model's own bookkeeping), and are drawn
// again only when something else changed. The few parts that show words (the last words, what was
// heard since the name, what was said around a card or a mark) take them from `Words`, and only
// they are drawn again when new words come.
export function withoutWords(s: LectureState): LectureState {
  return {
    ...s,
    transcript: initialLectureState.transcript,
    arrival: initialLectureState.arrival,
    slides: initialLectureState.slides,
    slideMarks: initialLectureState.slideMarks,
    switched: initialLectureState.switched,
    trouble: initialLectureState.trouble,
    ackMs: initialLectureState.ackMs,
    rejected: initialLectureState.rejected,
  };
}

const words = (s: LectureState) => ({ transcript: s.transcript, arrival: s.arrival });

// Where the parts that show words read them: the model, and the lecture as the panel shows it
// (while it folds, as it was when it began to fold).
export interface WordsSource {
  store: Parameters<typeof useLecture>[0];
  shows: () => LectureState;
}

// Draws `children` with the whole lecture as the panel shows it, and again whenever its words
// change.
export function Words({ from, children }: { from: WordsSource; children: (s: LectureState) => ReactNode }) {
  useLecture(from.store, words);
  return <>{children(from.shows())}</>;
}

// Draws the view again at `at` on the clock (the next moment something it shows changes with time
// alone, as the minutes), and not before: a timer that fires early waits out the rest.
export function useRedrawAt(clock: Clock, at: number | null): void {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (at === null) return;
    let cancel = () => {};
    const wait = () => {
      const left = at - clock.now();
      if (left > 0) cancel = clock.schedule(wait, left);
      else redraw();
    };
    wait();
    return () => cancel();
  }, [clock, at]);
}
