import { useEffect, useState } from "react";
import type { Clock } from "../clock";

// The clock's time, redrawn every `ms`: what changes with time only (the minutes) moves with it.
export function useTick(clock: Clock, ms: number): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    let cancel = clock.schedule(function tick() {
      setNow(clock.now());
      cancel = clock.schedule(tick, ms);
    }, ms);
    return () => cancel();
  }, [clock, ms]);
  return now;
}
