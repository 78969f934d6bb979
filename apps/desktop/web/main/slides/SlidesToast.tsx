import { useEffect, useRef } from "react";
import type { LectureModel } from "../../shared/lecture/model";
import { useLecture } from "../../shared/lecture/select";
import type { LectureState } from "../../shared/lecture/state";
import { shortName } from "./labels";
import type { LiveSlides } from "./live";

// Keys that alone never dismiss a toast.
const QUIET_KEYS = new Set(["Tab", "Shift", "Control", "Alt", "Meta", "CapsLock", "Fn", "OS"]);

const toastFields = (s: LectureState) => ({ trouble: s.trouble, switched: s.switched, slides: s.slides });

export function toastOf(s: Pick<LectureState, "trouble" | "switched" | "slides">): { text: string; action: string; label: string; undo: boolean } | null {
  if (s.trouble?.kind === "undo") return { text: "Couldn’t undo", action: "Undo", label: "Undo", undo: false };
  if (s.trouble) return { text: "Couldn’t change the slides", action: "Try again", label: "Try again", undo: false };
  if (!s.switched) return null;
  const deck = s.slides?.decks.find((d) => d.id === s.switched!.to);
  const name = deck ? shortName(deck) : s.switched.to;
  return { text: `Switched to ${name}`, action: "Undo", label: `Undo the switch to ${name}`, undo: true };
}

// What happened to the lecture's slides: a failed change with a retry, or the service's switch
// with an undo. Any press or key outside it puts it away.
export function SlidesToast({ model, slides, lectureId }: { model: LectureModel; slides: LiveSlides; lectureId: string }) {
  const s = useLecture(model.store, toastFields);
  const toast = toastOf(s);
  const box = useRef<HTMLDivElement>(null);
  const shown = toast !== null;

  useEffect(() => {
    if (!shown) return;
    const outside = (target: EventTarget | null) => !(target instanceof Node && box.current?.contains(target));
    const press = (e: PointerEvent) => {
      if (outside(e.target)) slides.dismiss();
    };
    const key = (e: KeyboardEvent) => {
      if (!QUIET_KEYS.has(e.key) && outside(e.target)) slides.dismiss();
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [shown, slides]);

  if (!toast) return null;
  return (
    <div ref={box} role="status" className="mb-2 flex items-center gap-3 rounded-xl bg-slate-900 px-3 py-2 text-sm text-white shadow">
      <span>{toast.text}</span>
      <button type="button" aria-label={toast.label} className="ml-auto font-semibold text-sky-300"
        onClick={() => (toast.undo ? slides.undo(lectureId) : slides.retry(lectureId))}>
        {toast.action}
      </button>
    </div>
  );
}
