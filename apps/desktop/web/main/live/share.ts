// How much of the live view's body the chat takes ("side" and "mini"), as a fraction of its height.

export interface ShareBounds {
  top: number;
  least: number;
  usual: number;
}

const SNAP_PX = 22;
const GRIP_ROOM_PX = 44;
const USUAL_PX = 240;
const STEP = 0.05;

// page: the body's inner height; grip: the separator's; floor: the chat's own least height.
export function shareBounds(page: number, grip: number, floor: number): ShareBounds {
  if (page <= 0) return { top: 0, least: 0, usual: 0 };
  const top = Math.min(1, Math.max(0, (page - grip - GRIP_ROOM_PX) / page));
  return { top, least: Math.min(floor / page, top), usual: Math.min(Math.max(floor, USUAL_PX) / page, top) };
}

const round3 = (x: number) => Math.round(x * 1000) / 1000;

export function snapShare(x: number, b: ShareBounds, page: number): number {
  if (x > b.top) return (x - b.top) * page >= SNAP_PX ? 1 : b.top;
  if (x < b.usual) return x < (b.least + b.usual) / 2 ? b.least : b.usual;
  return round3(x);
}

export type ShareKey = "ArrowUp" | "ArrowDown" | "Home" | "End";

export function stepShare(current: number, key: ShareKey, b: ShareBounds, page: number): number {
  switch (key) {
    case "Home":
      return b.least;
    case "End":
      return 1;
    case "ArrowUp":
      if (current >= b.top) return 1;
      if (current < b.usual) return b.usual;
      return Math.min(snapShare(current + STEP, b, page), b.top);
    case "ArrowDown":
      if (current >= 1) return b.top;
      if (current <= b.usual) return b.least;
      return snapShare(current - STEP, b, page);
  }
}

// A drag of the separator (primary button): it starts once the pointer moved more than 3 px, and
// gives the snapped share of (the chat's height at the press + the distance dragged upwards).
const DRAG_AFTER_PX = 3;

export class ShareDrag {
  private from: { y: number; chat: number; page: number; bounds: ShareBounds } | null = null;
  private dragging = false;
  private value: number | null = null;

  down(y: number, chatHeight: number, page: number, bounds: ShareBounds): void {
    this.from = { y, chat: chatHeight, page, bounds };
    this.dragging = false;
    this.value = null;
  }

  // The share to show now, or null while the pointer has not yet moved far enough.
  move(y: number): number | null {
    const f = this.from;
    if (!f || f.page <= 0) return null;
    if (!this.dragging && Math.abs(y - f.y) <= DRAG_AFTER_PX) return null;
    this.dragging = true;
    this.value = snapShare((f.chat + (f.y - y)) / f.page, f.bounds, f.page);
    return this.value;
  }

  // The share to store on release, or null when it was a press without a drag.
  up(): number | null {
    const value = this.dragging ? this.value : null;
    this.from = null;
    this.dragging = false;
    this.value = null;
    return value;
  }

  get active(): boolean {
    return this.dragging;
  }
}
