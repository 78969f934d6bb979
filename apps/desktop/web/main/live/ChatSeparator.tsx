import { useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { ShareDrag, shareBounds, stepShare, type ShareBounds, type ShareKey } from "./share";

// The separator between the transcript and the "Ask" area in the side and mini layouts: dragging
// it or its keys set the chat's share of the body; Enter or a double click make it automatic.

export interface BodyMeasure {
  page: number; // the body's inner height
  chat: number; // the "Ask" area's height now
  floor: number; // the chat's own least height
}

export interface ChatSeparatorProps {
  measure: () => BodyMeasure;
  // The share in force (null: automatic).
  share: number | null;
  // The share shown while dragging, or null when the drag ended.
  onDrag: (share: number | null) => void;
  // A change to store (null: automatic).
  onSet: (share: number | null) => void;
}

const KEYS: readonly string[] = ["ArrowUp", "ArrowDown", "Home", "End"];
const percent = (x: number) => Math.round(x * 100);

interface Metrics extends BodyMeasure {
  bounds: ShareBounds;
}

export function ChatSeparator(props: ChatSeparatorProps) {
  const self = useRef<HTMLDivElement>(null);
  const [drag] = useState(() => new ShareDrag());
  const [shown, setShown] = useState<{ now: number; least: number } | null>(null);

  const metrics = (): Metrics => {
    const m = props.measure();
    const grip = self.current?.getBoundingClientRect().height ?? 0;
    return { ...m, bounds: shareBounds(m.page, grip, m.floor) };
  };
  const current = (m: Metrics) => props.share ?? (m.page > 0 ? Math.min(1, m.chat / m.page) : 0);

  // The value it reports follows every draw (the share, or the automatic chat's size).
  useLayoutEffect(() => {
    const m = metrics();
    const next = { now: percent(current(m)), least: percent(m.bounds.least) };
    if (next.now !== shown?.now || next.least !== shown?.least) setShown(next);
  });

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const m = metrics();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.down(e.clientY, m.chat, m.page, m.bounds);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const value = drag.move(e.clientY);
    if (value !== null) props.onDrag(value);
  };
  const onPointerUp = () => {
    const value = drag.up();
    props.onDrag(null);
    if (value !== null) props.onSet(value);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      props.onSet(null);
      return;
    }
    if (!KEYS.includes(e.key)) return;
    e.preventDefault();
    const m = metrics();
    props.onSet(stepShare(current(m), e.key as ShareKey, m.bounds, m.page));
  };

  return (
    <div ref={self} role="separator" aria-orientation="horizontal" aria-label="Resize the chat" tabIndex={0}
      aria-valuenow={shown?.now ?? 0} aria-valuemin={shown?.least ?? 0} aria-valuemax={100}
      className="group flex h-3 flex-none cursor-row-resize touch-none items-center justify-center outline-none focus-visible:bg-sky-50"
      onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown} onDoubleClick={() => props.onSet(null)}>
      <span aria-hidden="true" className="h-1 w-10 rounded-full bg-slate-300 group-hover:bg-slate-400" />
    </div>
  );
}

// The height of the "Ask" area without its welcome part: its padding, its other parts and the gaps.
export function heightBesidesWelcome(area: HTMLElement | null): number {
  if (!area) return 0;
  const style = getComputedStyle(area);
  const parts = [...area.children].filter((c) => !(c as HTMLElement).hasAttribute("data-welcome"));
  const gap = Number.parseFloat(style.rowGap) || 0;
  const padding = (Number.parseFloat(style.paddingTop) || 0) + (Number.parseFloat(style.paddingBottom) || 0);
  return padding + parts.reduce((n, c) => n + c.getBoundingClientRect().height, 0) + gap * Math.max(0, parts.length - 1);
}
