import { useEffect, useRef, useState } from "react";
import type { Frames } from "./frames";
import { revealStep } from "./reveal";

// The part of a growing answer to show: all of it when not paced or already complete when first
// shown; else it catches up frame by frame, whole words at a time.
export function usePaced(text: string, arriving: boolean, paced: boolean, frames: Frames): string {
  const [shown, setShown] = useState(() => (paced && arriving ? 0 : text.length));
  const latest = useRef(text);
  latest.current = text;
  const more = useRef(arriving);
  more.current = arriving;
  const shownRef = useRef(shown);
  const lastFrame = useRef<number | null>(null);
  const behind = paced && shown < text.length;

  // Started again on every delta: the frame that catches up ends the loop, and a delta that lands
  // in the same render as that frame leaves `behind` true, so a loop keyed on `behind` alone would
  // never be started again and the answer would stay partly shown.
  useEffect(() => {
    if (!behind) return;
    let cancel = frames(function frame(time) {
      const frameMs = lastFrame.current === null ? 16 : Math.max(0, time - lastFrame.current);
      lastFrame.current = time;
      const before = shownRef.current;
      shownRef.current = revealStep(before, latest.current, frameMs, !more.current);
      setShown(shownRef.current);
      // Waiting at the blank before an unfinished word: the next piece or the end starts it again.
      if (shownRef.current < latest.current.length && shownRef.current > before) cancel = frames(frame);
      else lastFrame.current = null;
    });
    return () => cancel();
  }, [behind, frames, text, arriving]);

  return paced ? text.slice(0, shown) : text;
}
