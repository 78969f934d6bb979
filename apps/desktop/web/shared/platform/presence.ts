import type { Clock } from "../clock";

export interface Presence {
  visible: boolean;
  focused: boolean;
}

// The page's own window and document, as the presence watch and the hover watch see them.
export interface PageHost {
  documentVisible(): boolean;
  documentFocused(): boolean;
  // Adds a listener on the window ("focus", "blur", "pointerdown", ...) or the document
  // ("visibilitychange", "pointerenter", ...); gives the way to remove it.
  on(target: "window" | "document", event: string, listener: (e: Event) => void): () => void;
}

export function browserHost(): PageHost {
  return {
    documentVisible: () => document.visibilityState === "visible",
    documentFocused: () => document.hasFocus(),
    on(target, event, listener) {
      const at = target === "window" ? window : document;
      at.addEventListener(event, listener);
      return () => at.removeEventListener(event, listener);
    },
  };
}

const activityEvents = ["pointerdown", "pointermove", "keydown", "wheel"];
const activityGap = 1000;

// Reports the main window's presence: at start, on focus, blur and visibility changes (asking the
// window; a failed question counts as visible, a late answer overtaken by a newer check is
// dropped), on activity at most once a second, and {false, false} when the page unloads.
export function watchPresence(
  host: PageHost,
  clock: Clock,
  windowVisible: () => Promise<boolean>,
  handler: (presence: Presence) => void,
): () => void {
  let stopped = false;
  let check = 0;
  let lastWindowVisible = true;
  let lastActivity = -Infinity;

  const report = (windowSays: boolean) => {
    if (stopped) return;
    handler({ visible: windowSays && host.documentVisible(), focused: host.documentFocused() });
  };

  const ask = () => {
    const mine = ++check;
    windowVisible().then(
      (v) => v,
      () => true,
    ).then((visible) => {
      if (stopped || mine !== check) return;
      lastWindowVisible = visible;
      report(visible);
    });
  };

  const activity = () => {
    const now = clock.now();
    if (now - lastActivity < activityGap) return;
    lastActivity = now;
    report(lastWindowVisible);
  };

  const offs = [
    host.on("window", "focus", ask),
    host.on("window", "blur", ask),
    host.on("document", "visibilitychange", ask),
    ...activityEvents.map((e) => host.on("window", e, activity)),
    host.on("window", "pagehide", () => {
      if (!stopped) handler({ visible: false, focused: false });
    }),
  ];
  ask();
  return () => {
    stopped = true;
    for (const off of offs) off();
  };
}

// The island's hover: the page's own pointer, and the native side's word that the pointer is off.
// Each change is reported once.
export function watchHover(
  host: PageHost,
  native: (handler: (payload: unknown) => void) => () => void,
  handler: (hovered: boolean) => void,
): () => void {
  let hovered: boolean | null = null;
  const set = (value: boolean) => {
    if (value === hovered) return;
    hovered = value;
    handler(value);
  };
  const offs = [
    host.on("document", "pointerover", () => set(true)),
    host.on("document", "pointermove", () => set(true)),
    // Leaving the document: the pointer went out to nothing of the page.
    host.on("document", "pointerout", (e) => {
      if ((e as PointerEvent).relatedTarget === null) set(false);
    }),
    native((payload) => {
      if (!payload) set(false);
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}
