import { FakeClock } from "../shared/clock";
import { LectureModel } from "../shared/lecture/model";
import { FakeCapture } from "../shared/lecture/testing";

// Applying one tokens message to the lecture model after three hours of lecture (about 30 000
// messages), from "session://message" to the new state, against JSON.parse of the same message's
// text (the peer: what receiving it costs at the least).

const words = "so the entropy of a closed system never decreases and that is what the second law tells us about heat engines".split(" ");
const MESSAGES = 30_000;
const LECTURE_MS = 3 * 60 * 60_000;
const SAMPLES = 3000;

// The n-th message: a few final words, then the words still being heard, as the service sends them.
export function tokensMessage(n: number) {
  const at = Math.floor((n * LECTURE_MS) / MESSAGES);
  const phrase = (k: number, count: number) => Array.from({ length: count }, (_, i) => words[(k + i) % words.length]).join(" ");
  const student = n % 97 > 90;
  const speaker = student ? { speaker: "S2", role: "student", name: "Ana", segment_id: `g${n}` } : { speaker: "S1", role: "professor", segment_id: `g${n}` };
  return {
    type: "tokens",
    tokens: [
      { text: phrase(n, 3 + (n % 3)), start_ms: at, end_ms: at + 300, is_final: true, ...speaker },
      { text: phrase(n + 5, 2), start_ms: at + 300, end_ms: at + 350, is_final: false, ...speaker },
    ],
  };
}

const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]!;

export function lectureBench(): void {
  const clock = new FakeClock(0);
  const capture = new FakeCapture();
  const model = new LectureModel({ capture }, clock);
  capture.emit("state", { status: "starting", degraded: false, elapsedMs: 0 });
  capture.emit("state", { status: "recording", degraded: false, elapsedMs: 0 });
  const step = LECTURE_MS / MESSAGES;
  for (let n = 0; n < MESSAGES; n++) {
    capture.emit("message", tokensMessage(n));
    clock.advance(step);
  }
  clock.advance(250);
  const paragraphs = model.state.transcript.paragraphs.length;

  const apply: number[] = [];
  const parse: number[] = [];
  let sink = 0;
  for (let i = 0; i < SAMPLES + 200; i++) {
    const text = JSON.stringify(tokensMessage(MESSAGES + i));
    const t0 = performance.now();
    const value = JSON.parse(text) as unknown;
    const t1 = performance.now();
    // The batch of each message flushed on its own: the whole cost lands on the one message.
    clock.advance(250);
    const t2 = performance.now();
    capture.emit("message", value);
    clock.advance(250);
    const t3 = performance.now();
    sink += (value as { tokens: unknown[] }).tokens.length;
    if (i < 200) continue; // warm-up
    parse.push(t1 - t0);
    apply.push(t3 - t2);
  }
  if (model.state.rejected !== 0 || sink === 0) throw new Error("the model refused a message");
  const us = (x: number) => `${(x * 1000).toFixed(1)} µs`;
  const applyP95 = quantile(apply, 0.95);
  const parseP95 = quantile(parse, 0.95);
  console.log(`after ${MESSAGES} messages (${paragraphs} lines), one tokens message of ${JSON.stringify(tokensMessage(MESSAGES)).length} bytes:`);
  console.log(`  applied to the model: median ${us(quantile(apply, 0.5))}, p95 ${us(applyP95)}`);
  console.log(`  JSON.parse of its text: median ${us(quantile(parse, 0.5))}, p95 ${us(parseP95)}`);
  console.log(`ratio: applying / JSON.parse (p95) = ${(applyP95 / parseP95).toFixed(2)} (target at most 3)`);
  model.dispose();
}
