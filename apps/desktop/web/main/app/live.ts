import { useSyncExternalStore } from "react";
import { slots } from "./slots";

const never = () => () => undefined;
const notLive = () => false;

// Whether a recording is live, as the live view's store says (false until the live view is there).
export function useLive(): boolean {
  const live = slots.live;
  return useSyncExternalStore(live ? (l) => live.subscribe(l) : never, live ? () => live.isLive() : notLive);
}

const full = () => "full" as const;

// The main window's layout while live ("full" until the live view is there).
export function useLiveLayout(): "full" | "side" | "mini" {
  const live = slots.live;
  return useSyncExternalStore(
    live?.subscribeLayout ? (l) => live.subscribeLayout!(l) : never,
    live?.layout ? () => live.layout!() : full,
  );
}
