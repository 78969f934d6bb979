import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import type { Clock } from "../clock";

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// The clock's time, redrawn every `ms`: what changes with time only (the minutes) moves with it.
// A hidden page is not redrawn; it takes the time again when it is shown.
export function useTick(clock: Clock, ms: number): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    let cancel = clock.schedule(function tick() {
      if (!pageHidden()) setNow(clock.now());
      cancel = clock.schedule(tick, ms);
    }, ms);
    // Drawn before the event returns: a state change made in it otherwise waits for a later task,
    // and the webview paints the page it shows again first, with the minutes it had when hidden.
    const shown = () => {
      if (!pageHidden()) flushSync(() => setNow(clock.now()));
    };
    document.addEventListener("visibilitychange", shown);
    return () => {
      cancel();
      document.removeEventListener("visibilitychange", shown);
    };
  }, [clock, ms]);
  return now;
}
