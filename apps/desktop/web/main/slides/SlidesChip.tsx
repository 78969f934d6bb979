import { useState } from "react";
import { useStore } from "zustand";
import type { Deck } from "../../shared/api";
import { shortName } from "./labels";
import type { SlidesPicker } from "./picker";
import { SlidesPopover } from "./SlidesPopover";

export function chipName(decks: readonly Pick<Deck, "title">[]): { text: string; label: string } | null {
  const first = decks[0];
  if (!first) return null;
  const name = shortName(first);
  const more = decks.length - 1;
  return {
    text: more > 0 ? `${name} +${more}` : name,
    label: `Today’s slides: ${name}${more > 0 ? ` and ${more} more` : ""}. Change`,
  };
}

// A ref that keeps the last element it was given: the popover stays beside it while the chip is redrawn.
const keep = (set: (el: HTMLButtonElement) => void) => (el: HTMLButtonElement | null) => {
  if (el) set(el);
};

// The live view's chip: the lecture's decks, opening and closing the picker.
export function LiveSlidesChip(props: { picker: SlidesPicker; decks: readonly Deck[]; fresh: boolean; onOpen(): void }) {
  const open = useStore(props.picker.store, (s) => s.open);
  // Held as state: the popover is placed from the element shown now, not from one a ref still held
  // while the chip was redrawn.
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  const name = chipName(props.decks);
  return (
    <>
      <button ref={keep(setAnchor)} type="button" aria-expanded={open} aria-label={name?.label ?? "Add slides"}
        data-fresh={props.fresh || undefined}
        className={`max-w-56 truncate rounded-full px-2.5 py-0.5 text-xs font-medium ${props.fresh ? "bg-sky-600 text-white" : "bg-slate-100 text-slate-700"}`}
        onClick={() => (open ? props.picker.close() : props.onOpen())}>
        {name?.text ?? "Add slides"}
      </button>
      <SlidesPopover picker={props.picker} anchor={anchor} />
    </>
  );
}

// A class page's choice of slides for its next lecture.
export function NextSlides({ picker, classId }: { picker: SlidesPicker; classId: string }) {
  const s = useStore(picker.store);
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  const mine = s.classId === classId;
  const decks = mine ? s.picked.map((id) => s.decks.find((d) => d.id === id)).filter((d): d is Deck => d !== undefined) : [];
  const name = chipName(decks);
  const toggle = () => (s.open ? picker.close() : picker.open(classId));
  let chip;
  // While the picker is open its anchor stays: the popover is placed beside it.
  if (mine && s.status === "loading" && s.decks.length === 0 && !s.open) chip = <span className="text-sm text-slate-500">Finding today’s slides…</span>;
  else if (!name) chip = (
    <button ref={keep(setAnchor)} type="button" aria-expanded={s.open} className="rounded-full bg-slate-100 px-3 py-1 text-sm font-medium" onClick={toggle}>Add slides</button>
  );
  else chip = (
    <span className="flex items-center gap-2 text-sm">
      <span className="font-medium">{name.text}</span>
      <button ref={keep(setAnchor)} type="button" aria-expanded={s.open} aria-label={name.label} className="font-semibold text-indigo-700 hover:underline" onClick={toggle}>Change</button>
    </span>
  );
  return (
    <div className="flex items-center gap-3">
      <span className="text-xs font-semibold uppercase tracking-wide text-slate-500">Slides</span>
      {chip}
      <SlidesPopover picker={picker} anchor={anchor} />
    </div>
  );
}
