import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FreezeOverlay } from "./FreezeOverlay";
import { frost } from "./frost";
import { FreezePage } from "./page-model";
import { readFreezeView } from "./view";

const view = {
  name: "Ana", asked: "What does the second law say?", stamp: "12:34", answer: "The entropy never goes down.",
  key: "never goes down", label: "Why", steps: false, points: [], preview: false,
};

// A canvas context that keeps what each stroke drew: its style and its segments.
function recordingPen() {
  const strokes: { style: string; segments: number[][] }[] = [];
  let path: number[][] = [];
  let from: number[] = [];
  const pen = {
    lineWidth: 1,
    strokeStyle: "black",
    beginPath: () => void (path = []),
    moveTo: (x: number, y: number) => void (from = [x, y]),
    lineTo: (x: number, y: number) => void path.push([...from, x, y]),
    stroke: () => void strokes.push({ style: `${pen.lineWidth} ${pen.strokeStyle}`, segments: path }),
  };
  return { pen, strokes };
}

afterEach(() => vi.restoreAllMocks());

// A clock whose timers run only when the test says, one at a time; its time moves only when the
// test moves it.
function steppedClock() {
  const queue: (() => void)[] = [];
  const clock = {
    time: 0,
    now: () => clock.time,
    schedule(action: () => void) {
      queue.push(action);
      return () => {
        const at = queue.indexOf(action);
        if (at >= 0) queue.splice(at, 1);
      };
    },
    pending: () => queue.length,
    runNext: () => act(() => queue.shift()?.()),
  };
  return clock;
}

// The overlay on a 1600 by 1000 screen over a pen that records, with the page's clock and the
// display frames in the test's hands.
function overlayRig(pen: ReturnType<typeof recordingPen>["pen"], clock = steppedClock()) {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(pen as never);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1600);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(1000);
  const frames: ((timeMs: number) => void)[] = [];
  let show: (v: unknown) => void = () => undefined;
  const page = new FreezePage(
    {
      freeze: { onView: (h) => ((show = h), () => undefined), onUpdate: () => () => undefined, putAway: () => Promise.resolve() },
      mainWindow: { show: () => Promise.resolve() },
    },
    clock,
    readFreezeView,
  );
  render(<FreezeOverlay page={page} frames={(f) => (frames.push(f), () => undefined)} />);
  act(() => show(view));
  return { frames, nextFrame: () => act(() => frames.splice(0).forEach((f) => f(0))) };
}

const segments = (strokes: { segments: number[][] }[]) => strokes.reduce((n, s) => n + s.segments.length, 0);

describe("the freeze overlay", () => {
  it("paints the name and the card first, then the frost a slice at a time, stroke for stroke as in one go", () => {
    const { pen, strokes } = recordingPen();
    const clock = steppedClock();
    const { nextFrame } = overlayRig(pen, clock);

    expect(screen.getByRole("heading", { name: "Ana" })).toBeTruthy();
    expect(screen.getByText("“What does the second law say?”")).toBeTruthy();
    expect(clock.pending(), "nothing of the frost before the view's first paint").toBe(0);
    nextFrame();
    expect(strokes).toEqual([]);

    const whole = frost(1600, 1000);
    const perSlice: number[] = [];
    const canvas = document.querySelector("canvas")!;
    while (clock.pending() > 0 && perSlice.length < 1000) {
      const before = segments(strokes);
      clock.runNext();
      perSlice.push(segments(strokes) - before);
    }
    expect(canvas.getAttribute("data-frost")).toBe("drawn");
    expect(Math.max(...perSlice), "no slice draws more than a tenth of the frost").toBeLessThanOrEqual(whole.strokes.length / 10);

    // The slices of a class, joined, are that class in one path: twigs, branches, trunks, sparkles.
    const joined: { style: string; segments: number[][] }[] = [];
    for (const s of strokes) {
      const last = joined.at(-1);
      if (last?.style === s.style) last.segments.push(...s.segments);
      else joined.push({ style: s.style, segments: [...s.segments] });
    }
    const depth = (d: number) => whole.strokes.filter((s) => s.depth === d).map((s) => [s.x1, s.y1, s.x2, s.y2]);
    const sparkles = whole.sparkles.flatMap((p) => [
      [p.x - p.size * 2, p.y, p.x + p.size * 2, p.y],
      [p.x, p.y - p.size * 2, p.x, p.y + p.size * 2],
    ]);
    expect(joined).toEqual([
      { style: "0.6 rgba(255,255,255,0.45)", segments: depth(0) },
      { style: "0.9 rgba(235,245,255,0.6)", segments: depth(1) },
      { style: "1.4 rgba(220,238,255,0.75)", segments: depth(2) },
      { style: "1 rgba(255,255,255,0.9)", segments: sparkles },
    ]);
  });

  it("ends a slice once it has taken its few milliseconds, however few strokes that was", () => {
    // A slow machine: every stroke laid down costs 20 µs, so a slice of 1,500 would hold the main
    // thread (shared with the island's page) for 30 ms.
    const { pen, strokes } = recordingPen();
    const clock = steppedClock();
    const lineTo = pen.lineTo;
    pen.lineTo = (x: number, y: number) => ((clock.time += 0.02), lineTo(x, y));
    overlayRig(pen, clock).nextFrame();

    const held: number[] = [];
    while (clock.pending() > 0 && held.length < 5000) {
      const began = clock.now();
      clock.runNext();
      held.push(clock.now() - began);
    }
    expect(document.querySelector("canvas")!.getAttribute("data-frost")).toBe("drawn");
    // The frost is all there, and no slice held the thread for half a display frame.
    const whole = frost(1600, 1000);
    expect(segments(strokes)).toBe(whole.strokes.length + whole.sparkles.length * 2);
    expect(Math.max(...held)).toBeLessThanOrEqual(8);
  });
});
