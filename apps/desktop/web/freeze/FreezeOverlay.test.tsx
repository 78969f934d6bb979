import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeClock } from "../shared/clock";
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

describe("the freeze overlay", () => {
  it("paints the name and the card first, then the frost a slice a frame, stroke for stroke as in one go", async () => {
    const { pen, strokes } = recordingPen();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(pen as never);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1600);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(1000);
    const frames: ((timeMs: number) => void)[] = [];
    const nextFrame = () => act(() => frames.splice(0).forEach((f) => f(0)));
    let show: (v: unknown) => void = () => undefined;
    const page = new FreezePage(
      {
        freeze: { onView: (h) => ((show = h), () => undefined), onUpdate: () => () => undefined, putAway: () => Promise.resolve() },
        mainWindow: { show: () => Promise.resolve() },
      },
      new FakeClock(),
      readFreezeView,
    );
    render(<FreezeOverlay page={page} frames={(f) => (frames.push(f), () => undefined)} />);
    act(() => show(view));

    expect(screen.getByRole("heading", { name: "Ana" })).toBeTruthy();
    expect(screen.getByText("“What does the second law say?”")).toBeTruthy();
    await nextFrame();
    expect(strokes, "nothing of the frost before the view's first paint").toEqual([]);

    const whole = frost(1600, 1000);
    const perFrame: number[] = [];
    const canvas = document.querySelector("canvas")!;
    while (frames.length > 0 && perFrame.length < 1000) {
      const before = strokes.reduce((n, s) => n + s.segments.length, 0);
      await nextFrame();
      perFrame.push(strokes.reduce((n, s) => n + s.segments.length, 0) - before);
    }
    expect(canvas.getAttribute("data-frost")).toBe("drawn");
    expect(Math.max(...perFrame), "no frame draws more than a tenth of the frost").toBeLessThanOrEqual(whole.strokes.length / 10);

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
});
