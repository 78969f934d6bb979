import type { Placement } from "../shared/platform/records";

// Where the island paints itself in its window, by the rules the native side sizes the window's
// region with (logical pixels, window coordinates): the tab, a capsule at the top of the panel's
// rectangle, and while a panel is open the card that fills the rest of that rectangle below a
// small gap. Where no compositor blends the window with what lies below, the window shows nothing
// but these, so they agree with the native side to the pixel.
export const TAB_GAP = 4;
export const CARD_RADIUS = 16;

export type PanelSize = "small" | "big" | "wide";
const PANELS: Record<PanelSize, { width: number; cap: number }> = {
  small: { width: 400, cap: 320 },
  big: { width: 520, cap: 440 },
  wide: { width: 700, cap: 440 },
};
const BAND = 12; // between the panel and the window's sides and bottom
const INNER = 700;
const PANEL_ROOM = 440;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface IslandFrame {
  tab: Box;
  // Where the card starts, how wide it is, and how tall it may grow; its height is its content's.
  card: { x: number; y: number; width: number; maxHeight: number } | null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// `body` is the panel's body height as last measured (the gap and the card), null before that.
export function islandFrame(p: Placement, size: PanelSize | null, body: number | null): IslandFrame {
  const nw = p.notch.width;
  const nh = p.notch.height;
  const pill = p.look === "pill";
  const off = pill ? 6 : 0;
  const outer = Math.max(nw + 72, INNER) + 3 * BAND;
  const height = nh + PANEL_ROOM + off + BAND;
  const at = p.pill ?? { x: outer / 2, y: 0 };
  const content = nw + 72;
  // The panel's rectangle: the tab's row and the panel's body below it, kept in the window.
  const rect = (width: number, room: number) => {
    let left = at.x - width / 2;
    let top = at.y + off;
    if (pill) {
      left = clamp(left, BAND, outer - BAND - width);
      top = clamp(top + nh + room, off + nh + room, height - BAND) - nh - room;
    }
    return { left, top };
  };
  const tabWidth = content + BAND;
  const tabLeft = rect(tabWidth, 0).left;
  if (size === null) return { tab: { x: tabLeft, y: rect(tabWidth, 0).top, width: tabWidth, height: nh }, card: null };
  const { width, cap } = PANELS[size];
  const panelWidth = Math.max(content, width) + BAND;
  const room = body !== null && body > 0 ? Math.min(body, cap) : cap;
  const { left, top } = rect(panelWidth, room);
  return {
    tab: { x: tabLeft, y: top, width: tabWidth, height: nh },
    card: { x: left, y: top + nh + TAB_GAP, width: panelWidth, maxHeight: cap - TAB_GAP },
  };
}
