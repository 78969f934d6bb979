import { describe, expect, it } from "vitest";
import { islandFrame, type PanelSize } from "./frame";

// The same windows as the native side's placements: a 1920 × 1040 work area, the pill centred on
// the top edge (pill 368, 0), far left (54, 0) and at the bottom of its drop (368, 440).
const pill = (x: number, y: number) => ({ anchor: "top" as const, look: "pill" as const, notch: { width: 0, height: 30 }, pill: { x, y } });

describe("where the island paints itself", () => {
  it.each<[string, ReturnType<typeof pill>, PanelSize | null, number | null, object]>([
    ["closed", pill(368, 0), null, null, { tab: { x: 326, y: 6, width: 84, height: 30 }, card: null }],
    ["a small panel before its first fit", pill(368, 0), "small", null,
      { tab: { x: 326, y: 6 }, card: { x: 162, y: 40, width: 412, maxHeight: 316 } }],
    ["a small panel fitted", pill(368, 0), "small", 200, { tab: { y: 6 }, card: { x: 162, y: 40 } }],
    ["a wide panel", pill(368, 0), "wide", 500, { card: { x: 12, y: 40, width: 712, maxHeight: 436 } }],
    ["far left: the panel stays in the window, the tab on the pill", pill(54, 0), "big", 100,
      { tab: { x: 12 }, card: { x: 12, width: 532 } }],
    ["low: the panel's rectangle rises to stay in the window, and the tab with it", pill(368, 440), "small", 200,
      { tab: { y: 246 }, card: { y: 280 } }],
    ["low and closed", pill(368, 440), null, null, { tab: { y: 446 } }],
  ])("%s", (_, placement, size, body, expected) => {
    expect(islandFrame(placement, size, body)).toMatchObject(expected);
  });

  it("puts the notch's tab on the top edge, centred", () => {
    const notch = { anchor: "notch" as const, look: "notch" as const, notch: { width: 0, height: 30 } };
    expect(islandFrame(notch, "small", 100)).toMatchObject({ tab: { x: 326, y: 0 }, card: { x: 162, y: 34 } });
  });
});
