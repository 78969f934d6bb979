import type { CaptureStatus } from "../platform/records";
import type { LectureCapture } from "./model";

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
  private call(name: string, ...args: unknown[]): Promise<void> {
    this.calls.push([name, ...args]);
    return this.failing.has(name) ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve();
  }
  called(name: string): unknown[][] {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }

  onState = (h: (p: CaptureStatus) => void) => this.on("state", h as (p: unknown) => void);
  onSessionMessage = (h: (p: unknown) => void) => this.on("message", h);
  onAssist = (h: () => void) => this.on("assist", () => h());
  assist = () => this.call("assist");
  catchUp = (windowMin: 2 | 5 | 10) => this.call("catchUp", windowMin);
  suggest = () => this.call("suggest");
  keepGoing = () => this.call("keepGoing");
  setMode = (mode: "lecture" | "discussion") => this.call("setMode", mode);
  pinProfessor = (segmentId: string) => this.call("pinProfessor", segmentId);
  cardFeedback = (atMs: number, useful: boolean) => this.call("cardFeedback", atMs, useful);
  cardDismissed = (atMs: number, trigger: "name" | "question" | "assist") => this.call("cardDismissed", atMs, trigger);
}
