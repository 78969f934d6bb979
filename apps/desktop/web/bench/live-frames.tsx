import "../shared/styles.css";
import { useLayoutEffect, useMemo, useRef } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { useStore } from "zustand";
import { buildLines, type Line } from "../main/live/lines";
import { LiveView } from "../main/live/LiveView";
import { LineRow } from "../main/live/Transcript";
import { ChatModel } from "../shared/chat";
import { FakeChatApi } from "../shared/chat/testing";
import type { Clock } from "../shared/clock";
import { LectureModel } from "../shared/lecture/model";
import { FakeCapture } from "../shared/lecture/testing";
import { tokensMessage } from "./lecture";

// The live-view frame-time benchmark's page: a lecture model holding three hours of transcript,
// with tokens arriving at 10 a second on the real clock, drawn by the live view ("virtual") or by
// every row of the transcript in the document (the peer, "whole"). Each update is taken in full
// (React's render and commit, the view's measuring and scrolling) and then the frame that shows it
// (style, layout, paint): the main thread's time for that frame. Each measured frame is also bounded
// by two user-timing marks, so that the benchmark can read from a trace the main thread's own CPU
// time between them.

const MESSAGES = 30_000;

let work = 0;
let measuring = false;
const frames: number[] = [];
const channel = new MessageChannel();
let frameStart = 0;
channel.port1.onmessage = () => {
  frames.push(work + (performance.now() - frameStart));
  performance.mark("vl-frame-end");
  work = 0;
  measuring = false;
};
function frameAfterWork(): void {
  if (measuring) return;
  measuring = true;
  requestAnimationFrame(() => {
    frameStart = performance.now();
    channel.port2.postMessage(null);
  });
}
function timed(action: () => void): void {
  if (!measuring) performance.mark("vl-frame-start");
  const t0 = performance.now();
  flushSync(action);
  work += performance.now() - t0;
  frameAfterWork();
}

// The system clock, with each due action's work counted.
const clock: Clock = {
  now: () => Date.now(),
  schedule(action, ms) {
    const handle = setTimeout(() => timed(action), Math.max(0, ms));
    return () => clearTimeout(handle);
  },
};

function Whole({ model }: { model: LectureModel }) {
  const s = useStore(model.store);
  const previous = useRef<Line[]>([]);
  const lines = useMemo(() => (previous.current = buildLines(s, previous.current)), [s]);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines]);
  return (
    <div ref={box} className="h-screen overflow-y-auto px-4">
      {lines.map((line) => <LineRow key={line.id} line={line} marker={undefined} recording model={model} lit={false} />)}
    </div>
  );
}

async function run(mode: "virtual" | "whole", seconds: number): Promise<{ frames: number[]; drawn: number; lines: number }> {
  frames.length = 0;
  const capture = new FakeCapture();
  const model = new LectureModel({ capture }, clock);
  capture.emit("state", { status: "starting", degraded: false, elapsedMs: 0 });
  capture.emit("state", { status: "recording", degraded: false, elapsedMs: 0 });
  for (let n = 0; n < MESSAGES; n++) capture.emit("message", tokensMessage(n));
  await new Promise((r) => setTimeout(r, 400));
  const host = document.getElementById("root")!;
  const root = createRoot(host);
  const chat = new ChatModel(new FakeChatApi(), { newId: () => "c1" });
  flushSync(() =>
    root.render(mode === "virtual" ? (
      <LiveView model={model} scheduler={clock} look={{ name: "Physics 101", color: "blue", symbol: "physics" }} layout="full"
        onLayout={() => undefined} onStop={() => undefined} onSettings={() => undefined} onTap={() => undefined} chat={chat} lectureId="L1" />
    ) : <Whole model={model} />),
  );
  await new Promise((r) => setTimeout(r, 1000));
  frames.length = 0;
  let n = MESSAGES;
  const feed = setInterval(() => timed(() => capture.emit("message", tokensMessage(n++))), 100);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  clearInterval(feed);
  await new Promise((r) => setTimeout(r, 400));
  const drawn = document.querySelectorAll("[data-row]").length;
  const lines = model.state.transcript.paragraphs.length;
  root.unmount();
  model.dispose();
  return { frames: [...frames], drawn, lines };
}

const w = window as unknown as Record<string, unknown>;
w.run = run;
w.built = process.env.NODE_ENV;
w.ready = true;
