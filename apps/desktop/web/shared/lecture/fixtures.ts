import { LectureModel } from "./model";
import { FakeClock } from "../clock";
import { FakeCapture } from "./testing";

// Small builders of server messages and a model wired to a fake capture, for the tests.

export function token(text: string, start: number, end: number, extra: Record<string, unknown> = {}) {
  return { text, start_ms: start, end_ms: end, is_final: true, ...extra };
}

export const tokens = (...list: ReturnType<typeof token>[]) => ({ type: "tokens", tokens: list });

export function card(at: number, extra: Record<string, unknown> = {}) {
  return { type: "card", trigger: "name", at_ms: at, concept: "Entropy", context: "Asked you", fragments: [], ...extra };
}

export function rig(start = 1_000_000) {
  const clock = new FakeClock(start);
  const capture = new FakeCapture();
  const model = new LectureModel({ capture }, clock);
  const send = (m: unknown) => capture.emit("message", m);
  const status = (s: string, extra: Record<string, unknown> = {}) =>
    capture.emit("state", { status: s, degraded: false, elapsedMs: 0, ...extra });
  return { clock, capture, model, send, status, get s() { return model.state; } };
}

export function recording(start?: number) {
  const r = rig(start);
  r.status("starting");
  r.status("recording");
  return r;
}
