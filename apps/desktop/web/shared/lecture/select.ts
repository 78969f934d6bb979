import { useCallback, useRef, useSyncExternalStore } from "react";
import type { StoreApi } from "zustand/vanilla";
import type { LectureState } from "./state";

// What a view draws of the lecture: a record of some of its fields, picked from the state.
export type LecturePick<T> = (s: LectureState) => T;

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// Records equal field by field (the state's fields are replaced whole when they change).
export function sameFields<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof T)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.is(a[k], b[k]));
}

// The lecture as one view draws it. The view is drawn again only when a field it picked changed,
// so a message that changes nothing it shows (the service's acknowledgements, once a second)
// costs it nothing. While the page is hidden it is not drawn at all; it catches up, once, when
// the page is shown again.
export function useLecture<T extends object>(
  store: StoreApi<LectureState>,
  pick: LecturePick<T>,
  same: (a: T, b: T) => boolean = sameFields,
): T {
  const pickRef = useRef(pick);
  pickRef.current = pick;
  const seen = useRef<{ state: LectureState; value: T } | null>(null);

  const subscribe = useCallback(
    (changed: () => void) => {
      const stop = store.subscribe(() => {
        if (!pageHidden()) changed();
      });
      const shown = () => {
        if (!pageHidden()) changed();
      };
      document.addEventListener("visibilitychange", shown);
      return () => {
        stop();
        document.removeEventListener("visibilitychange", shown);
      };
    },
    [store],
  );

  const read = () => {
    const state = store.getState();
    const last = seen.current;
    if (last && (last.state === state || pageHidden())) return last.value;
    const value = pickRef.current(state);
    if (last && same(last.value, value)) {
      seen.current = { state, value: last.value };
      return last.value;
    }
    seen.current = { state, value };
    return value;
  };

  return useSyncExternalStore(subscribe, read, read);
}

// Two states that draw the same: equal in every field but the model's own bookkeeping (the
// highest acknowledgement and the count of refused messages), which no view shows.
const BOOKKEEPING = new Set<string>(["ackMs", "rejected"]);
export function drawsSame(a: LectureState, b: LectureState): boolean {
  if (a === b) return true;
  return (Object.keys(a) as (keyof LectureState)[]).every((k) => BOOKKEEPING.has(k) || Object.is(a[k], b[k]));
}

const whole = (s: LectureState) => s;

// The whole state, for a view that draws most of it: drawn again only when something it may show
// changed.
export const useLectureState = (store: StoreApi<LectureState>): LectureState => useLecture(store, whole, drawsSame);
