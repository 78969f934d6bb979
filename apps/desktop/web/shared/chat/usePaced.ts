import { useEffect, useRef, useState } from "react";
import type { Frames } from "./frames";
import { revealStep } from "./reveal";

// The part of a growing answer to show: all of it when not paced or already complete when first
// shown; else it catches up frame by frame, whole words at a time.
export function usePaced(text: string, arriving: boolean, paced: boolean, frames: Frames): string {
  const [shown, setShown] = useState(() => (paced && arriving ? 0 : text.length));
  const latest = useRef(text);
  latest.current = text;
  const shownRef = useRef(shown);
  const behind = paced && shown < text.length;

  useEffect(() => {
    if (!behind) return;
    let last: number | null = null;
    let cancel = frames(function frame(time) {
      const frameMs = last === null ? 16 : Math.max(0, time - last);
      last = time;
      shownRef.current = revealStep(shownRef.current, latest.current, frameMs);
      setShown(shownRef.current);
      if (shownRef.current < latest.current.length) cancel = frames(frame);
    });
    return () => cancel();
  }, [behind, frames]);

  return paced ? text.slice(0, shown) : text;
}
