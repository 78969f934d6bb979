import { useRef, type ReactNode } from "react";
import { stamp } from "../shared/lecture/stamp";
import { useMoreBelow } from "./useMoreBelow";
import type { Said } from "./said";

// Pages through a card's entries: "2 of 3" between the question before and the next.
export function Pager({ page, count, onPage }: { page: number; count: number; onPage: (page: number) => void }) {
  return (
    <span className="flex items-center gap-1">
      <button type="button" aria-label="The question before" disabled={page === 0} onClick={() => onPage(page - 1)}>‹</button>
      <span>{page + 1} of {count}</span>
      <button type="button" aria-label="The next question" disabled={page === count - 1} onClick={() => onPage(page + 1)}>›</button>
    </span>
  );
}

export function SizeButton({ big, onResize }: { big: boolean; onResize: () => void }) {
  return (
    <button type="button" className="ml-auto text-slate-500 underline" onClick={onResize}>
      {big ? "Smaller" : "Bigger: see all of it"}
    </button>
  );
}

export const Stamp = ({ ms }: { ms: number }) => <span className="ml-1 text-xs font-normal text-slate-400">{stamp(ms)}</span>;

// A card's body scrolls within the panel's height; while there is more below it says so, and
// only then does it take keyboard focus (so that the keys can scroll it).
export function CardBody({ big, children }: { big: boolean; children: ReactNode }) {
  const scroller = useRef<HTMLDivElement>(null);
  const more = useMoreBelow(scroller);
  return (
    <div ref={scroller} data-more={more || undefined} tabIndex={more ? 0 : undefined}
      className={`${big ? "max-h-[320px]" : "max-h-[200px]"} overflow-y-auto overscroll-contain`}>
      {/* One child that stays, so that the observer sees the content grow. */}
      <div>{children}</div>
    </div>
  );
}

// Words of the transcript quoted under a heading: "They said", "Just said".
export function SaidBlock({ heading, said }: { heading: string; said: Said }) {
  return (
    <div className="mt-2">
      <p className="text-[11px] font-semibold tracking-wide text-slate-500 uppercase">{heading}</p>
      <p className="text-slate-600">“{said.text}”<Stamp ms={said.atMs} /></p>
    </div>
  );
}
