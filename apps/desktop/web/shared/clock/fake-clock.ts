import type { Cancel, Clock } from "./clock";

interface Timer {
  due: number;
  seq: number;
  action: () => void;
}

// A clock that moves only when told. advance(ms) runs every action that falls due inside the window
// in (due time, order of scheduling) order, with now() set to each one's due time while it runs;
// actions scheduled meanwhile run too when they fall inside the window.
export class FakeClock implements Clock {
  private time: number;
  private seq = 0;
  private timers: Timer[] = [];

  constructor(start = 0) {
    this.time = start;
  }

  now(): number {
    return this.time;
  }

  schedule(action: () => void, ms: number): Cancel {
    const timer: Timer = { due: this.time + Math.max(0, ms), seq: this.seq++, action };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  }

  advance(ms: number): void {
    const end = this.time + ms;
    while (this.runNext(end));
    this.time = end;
  }

  // Runs the clock forward, letting promise callbacks settle between due actions, so that work
  // chained on promises and timers (a timeout racing a request) behaves as on the real clock.
  async advanceAsync(ms: number): Promise<void> {
    const end = this.time + ms;
    await settle();
    while (this.runNext(end)) await settle();
    this.time = end;
    await settle();
  }

  // How many actions wait: lets a test see that a model cancelled its timers.
  get pending(): number {
    return this.timers.length;
  }

  // Runs the first action due by `end`; false when there is none.
  private runNext(end: number): boolean {
    const next = this.nextDue(end);
    if (!next) return false;
    this.timers = this.timers.filter((t) => t !== next);
    this.time = next.due;
    next.action();
    return true;
  }

  private nextDue(end: number): Timer | undefined {
    let best: Timer | undefined;
    for (const t of this.timers) {
      if (t.due > end) continue;
      if (!best || t.due < best.due || (t.due === best.due && t.seq < best.seq)) best = t;
    }
    return best;
  }
}

// Lets every promise callback already queued run (a few macrotask turns).
export async function settle(turns = 5): Promise<void> {
  for (let i = 0; i < turns; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
