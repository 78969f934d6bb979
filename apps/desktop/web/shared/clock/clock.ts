// The clock every page timer goes through.
//
//   Clock            {now(), schedule(action, ms) → cancel}; ms are milliseconds from now
//   systemClock      the real one (Date.now and setTimeout)
//   FakeClock        for tests: advance(ms) runs due actions in order (see fake-clock.ts)
//
// Models take a Clock instead of calling setTimeout or Date.now, so that tests drive time.

export type Cancel = () => void;

export interface Clock {
  now(): number;
  schedule(action: () => void, ms: number): Cancel;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  schedule(action, ms) {
    const handle = setTimeout(action, Math.max(0, ms));
    return () => clearTimeout(handle);
  },
};
