// The injected clock: now() in wall-clock milliseconds, schedule() runs an action once after a
// delay and gives its cancel.
export type Cancel = () => void;

export interface Clock {
  now(): number;
  schedule(action: () => void, ms: number): Cancel;
}
