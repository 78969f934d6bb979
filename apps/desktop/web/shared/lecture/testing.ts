import type { Cancel, Clock } from "./clock";
import type { LectureCapture } from "./model";

// A clock that moves only when told: advance(ms) runs every action due inside the window in (due,
// order of planning) order, with now() at each one's due time.
export class TestClock implements Clock {
  private time: number;
  private seq = 0;
  private timers: { due: number; seq: number; action: () => void }[] = [];
  constructor(start = 0) {
    this.time = start;
  }
  now(): number {
    return this.time;
  }
  schedule(action: () => void, ms: number): Cancel {
    const timer = { due: this.time + Math.max(0, ms), seq: this.seq++, action };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  }
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let next: (typeof this.timers)[number] | undefined;
      for (const t of this.timers) if (t.due <= end && (!next || t.due < next.due || (t.due === next.due && t.seq < next.seq))) next = t;
      if (!next) break;
      this.timers = this.timers.filter((t) => t !== next);
      this.time = next.due;
      next.action();
    }
    this.time = end;
  }
  get pending(): number {
    return this.timers.length;
  }
}

// The capture member of a platform, recording every call and letting a test emit the events.
export class FakeCapture implements LectureCapture {
  readonly calls: [string, ...unknown[]][] = [];
  failing = new Set<string>();
  private handlers = new Map<string, Set<(payload: unknown) => void>>();

  emit(event: "state" | "message" | "assist", payload?: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }
  listeners(): number {
    let n = 0;
    for (const set of this.handlers.values()) n += set.size;
    return n;
  }
  private on(event: string, handler: (payload: unknown) => void): () => void {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }
  private call(name: string, ...args: unknown[]): Promise<unknown> {
    this.calls.push([name, ...args]);
    return this.failing.has(name) ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve(null);
  }
  called(name: string): unknown[][] {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }

  onState = (h: (p: unknown) => void) => this.on("state", h);
  onSessionMessage = (h: (p: unknown) => void) => this.on("message", h);
  onAssist = (h: () => void) => this.on("assist", () => h());
  assist = () => this.call("assist");
  catchUp = (windowMin: number) => this.call("catchUp", windowMin);
  suggest = () => this.call("suggest");
  keepGoing = () => this.call("keepGoing");
  setMode = (mode: string) => this.call("setMode", mode);
  pinProfessor = (segmentId: string) => this.call("pinProfessor", segmentId);
  cardFeedback = (atMs: number, useful: boolean) => this.call("cardFeedback", atMs, useful);
  cardDismissed = (atMs: number, trigger: string) => this.call("cardDismissed", atMs, trigger);
}
