import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import type { Deck } from "../../shared/api";
import { Icon } from "../../shared/lecture/Icon";
import { pickerList } from "./list";
import type { SlidesPicker } from "./picker";

const MARGIN = 12;
const ACCEPT = [
  ".pdf", ".pptx", ".ppsx", ".docx", "application/pdf",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
].join(",");

const GLYPH: Record<Deck["kind"], string> = { slides: "▭", pdf: "▤", document: "¶", page: "◱" };

const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer.types).includes("Files");

// "Today’s slides": the picker's dialog, under the element that opened it.
export function SlidesPopover({ picker, anchor }: { picker: SlidesPicker; anchor: HTMLElement | null }) {
  const s = useStore(picker.store);
  const [query, setQuery] = useState("");
  const [dragging, setDragging] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = pickerList(s, query);

  // Stays 12 px inside the window, again on every resize and change of the list.
  useLayoutEffect(() => {
    if (!s.open) return;
    const measure = () => {
      const el = dialog.current;
      if (!el) return;
      // An anchor no longer in the page (the chip is being redrawn) would place it at the corner.
      if (anchor && !anchor.isConnected) return;
      const at = anchor?.getBoundingClientRect() ?? { left: MARGIN, bottom: MARGIN };
      const width = el.offsetWidth;
      const left = Math.max(MARGIN, Math.min(at.left, window.innerWidth - MARGIN - width));
      const top = at.bottom + 6;
      setPlace({ left, top, maxHeight: Math.max(0, window.innerHeight - MARGIN - top) });
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [s.open, anchor, s.decks, s.status, query]);

  useEffect(() => {
    if (!s.open) setPlace(null);
  }, [s.open]);

  // The search field takes the focus once the dialog is placed (it cannot while hidden).
  const placed = s.open && place !== null;
  useEffect(() => {
    if (placed) search.current?.focus();
  }, [placed]);

  useEffect(() => {
    if (!s.open) return;
    setQuery("");
    const press = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (dialog.current?.contains(target) || anchor?.contains(target))) return;
      picker.close();
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [s.open, picker, anchor]);

  if (!s.open) return null;

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      picker.close();
      anchor?.focus();
      return;
    }
    const target = e.target as HTMLElement;
    if (target.closest("[data-foot]")) return;
    const rows = Array.from(dialog.current?.querySelectorAll<HTMLInputElement>("input[data-row]:not(:disabled)") ?? []);
    const at = rows.indexOf(target as HTMLInputElement);
    const inSearch = target === search.current;
    let next: HTMLElement | undefined;
    if (e.key === "ArrowDown") next = inSearch ? rows[0] : rows[Math.min(at + 1, rows.length - 1)];
    else if (e.key === "ArrowUp") next = at <= 0 ? search.current ?? undefined : rows[at - 1];
    else if (!inSearch && e.key === "Home") next = rows[0];
    else if (!inSearch && e.key === "End") next = rows[rows.length - 1];
    else return;
    e.preventDefault();
    next?.focus();
  };

  const fileText = s.reading ?? (dragging ? "Drop it here" : "Drop a file");
  return (
    <div ref={dialog} role="dialog" aria-label="Today’s slides" onKeyDown={onKey}
      className="fixed z-50 flex w-[22rem] flex-col rounded-2xl bg-white text-slate-900 shadow-2xl ring-1 ring-slate-200"
      style={place ? { left: place.left, top: place.top, maxHeight: place.maxHeight } : { visibility: "hidden" }}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setDragging(false);
        const file = e.dataTransfer.files[0];
        if (file) void picker.addFile(file);
      }}>
      <header className="flex items-center gap-2 border-b border-slate-100 p-3">
        <h2 className="text-sm font-semibold">Today’s slides</h2>
        <input ref={search} type="search" placeholder="Search" aria-label="Search the slides" value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="ml-auto w-40 rounded-lg bg-slate-100 px-2 py-1 text-sm outline-none focus:ring-2 focus:ring-sky-400" />
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {list.guess ? (
          <label className="mb-2 flex cursor-pointer gap-3 rounded-xl bg-sky-50 p-2">
            <input type="checkbox" data-row checked={s.picked.includes(list.guess.deck.id)} onChange={() => picker.toggle(list.guess!.deck.id)} className="mt-1" />
            <span aria-hidden className="flex h-12 w-16 shrink-0 flex-col justify-end rounded-lg bg-sky-600 p-1 text-[9px] leading-tight text-white">
              <span className="font-semibold">{list.guess.topic}</span>
              {list.guess.module ? <span className="opacity-80">{list.guess.module}</span> : null}
            </span>
            <span className="min-w-0 text-sm">
              <span className="block font-semibold">{list.guess.row.title}</span>
              <span className="block text-xs text-slate-600">
                {list.guess.row.unreadable ?? (<><Icon name="sparkle" />{list.guess.reason}</>)}
              </span>
              {list.guess.row.unread ? <span className="block text-xs text-amber-700" title={list.guess.row.unread.hint}>{list.guess.row.unread.mark}</span> : null}
            </span>
          </label>
        ) : null}
        {list.groups.map((g) => (
          <section key={g.name} aria-label={g.name} className="mb-2">
            <h3 className="px-2 py-1 text-xs font-semibold text-slate-500">{g.name}</h3>
            {g.decks.map(({ deck, row }) => (
              <label key={deck.id} className={`flex gap-2 rounded-lg px-2 py-1.5 text-sm ${row.unreadable ? "opacity-50" : "cursor-pointer hover:bg-slate-50"}`}>
                <input type="checkbox" data-row disabled={row.unreadable !== null} checked={s.picked.includes(deck.id)} onChange={() => picker.toggle(deck.id)} />
                <span aria-hidden className="w-4 text-slate-400">{GLYPH[row.kind]}</span>
                <span className="min-w-0 flex-1 truncate">{row.title}</span>
                <span className="shrink-0 text-xs text-slate-500" title={row.unread?.hint}>{row.unreadable ?? row.unread?.mark ?? row.week}</span>
              </label>
            ))}
          </section>
        ))}
        {list.empty ? <p className="p-3 text-sm text-slate-500">{list.empty}</p> : null}
      </div>
      <footer data-foot className="flex flex-col gap-1 border-t border-slate-100 p-3 text-sm">
        <div className="flex items-center gap-2">
          <button type="button" className="rounded-lg px-2 py-1 text-slate-700 hover:bg-slate-100" onClick={() => picker.chromeTab()}>From a Chrome tab</button>
          <label title="Drop a PDF, PowerPoint or Word file here, or choose one"
            className={`ml-auto cursor-pointer rounded-lg border border-dashed px-2 py-1 ${dragging ? "border-sky-500 bg-sky-50" : "border-slate-300"}`}>
            {fileText}
            <input type="file" accept={ACCEPT} className="sr-only" disabled={s.reading !== null}
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void picker.addFile(file);
              }} />
          </label>
        </div>
        {s.note ? <p role="status" className="text-xs text-slate-600">{s.note}</p> : null}
      </footer>
    </div>
  );
}
