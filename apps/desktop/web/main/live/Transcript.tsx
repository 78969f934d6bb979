import { memo, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { Icon } from "../../shared/lecture/Icon";
import type { LectureModel } from "../../shared/lecture/model";
import type { ArrivalWord } from "../../shared/lecture/state";
import { atEnd, lineAt, type Line, type SlideMarker } from "./lines";
import { RowHeights, thirdDown, type RowWindow } from "./rows";

// Each trigger's mark on its card moments.
const MOMENT_MARKS = { name: "hand", question: "question", assist: "help" } as const;

// The live transcript. A whole lecture can be hours of lines, so only the rows near the viewport
// are in the document (the rest is padding of their measured or estimated height), and a row is
// drawn again only when its line changed.

// Rows drawn beyond each edge of the viewport, in px.
const OVERSCAN_PX = 600;
// A row's height before any row was measured.
const ROW_GUESS_PX = 56;
// Tries to settle a cited line at its place while the rows around it are measured.
const PLACE_TRIES = 6;

export interface TranscriptProps {
  lines: Line[];
  markers: SlideMarker[];
  recording: boolean;
  model: LectureModel;
  note: string | null;
  toast: ReactNode;
  // The time a chat answer cited; the counter makes the same time jump again.
  cited: { ms: number; n: number } | null;
}

const sameWindow = (a: RowWindow, b: RowWindow) => a.start === b.start && a.end === b.end;

export function Transcript(props: TranscriptProps) {
  const { lines, cited } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [heights] = useState(() => new RowHeights(ROW_GUESS_PX));
  const [following, setFollowing] = useState(true);
  const follow = useRef(true);
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  // Where the rows begin inside the scrolled content (below the toast and the notes).
  const [listTop, setListTop] = useState(0);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [highlight, setHighlight] = useState<string | null>(null);
  // A cited line being brought a third of the way down; scrolls meanwhile are the view's own.
  const placing = useRef<{ id: string; tries: number } | null>(null);
  // Scroll shift owed to rows above the viewport whose measured height changed.
  const owed = useRef(0);
  const width = useRef(0);

  heights.setRows(lines);
  const top = following ? heights.endTop(viewport.height) : Math.max(0, viewport.top - listTop);
  const shown = heights.window(top, viewport.height, OVERSCAN_PX);
  const drawn = useRef(shown);
  drawn.current = shown;

  const setFollow = (on: boolean) => {
    follow.current = on;
    setFollowing(on);
  };

  const markerOf = new Map(props.markers.map((m) => [m.lineId, m]));

  // After every draw: measure the drawn rows, keep the viewport's content where it was (or at the
  // end while following), and settle a cited line at its place.
  useLayoutEffect(() => {
    const el = scroller.current;
    const box = list.current;
    if (!el || !box) return;
    if (owed.current !== 0) {
      el.scrollTop += owed.current;
      owed.current = 0;
    }
    const rowsTop = box.offsetTop;
    const anchor = follow.current || placing.current ? -1 : heights.indexAt(el.scrollTop - rowsTop);
    const anchorAt = anchor >= 0 ? heights.offsetOf(anchor) : 0;
    let changed = false;
    for (const row of box.children) {
      const id = (row as HTMLElement).dataset.row;
      if (id !== undefined) changed = heights.measure(id, row.getBoundingClientRect().height) || changed;
    }
    if (Math.abs(rowsTop - listTop) >= 0.5) setListTop(rowsTop);
    if (changed) {
      if (anchor >= 0) owed.current = heights.offsetOf(anchor) - anchorAt;
      redraw();
      return;
    }
    // Only a list that grew is scrolled: a scroll that moves nothing still wakes the scrollbar.
    if (follow.current) {
      const end = el.scrollHeight - el.clientHeight;
      if (end - el.scrollTop >= 1) el.scrollTop = end;
    }
    const place = placing.current;
    if (place) {
      const row = box.querySelector<HTMLElement>(`[data-row="${CSS.escape(place.id)}"]`);
      const index = heights.indexOf(place.id);
      const rowAt = row
        ? row.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop
        : rowsTop + heights.offsetOf(index);
      const wanted = thirdDown(rowAt, el.clientHeight);
      if (Math.abs(el.scrollTop - wanted) > 1 && place.tries < PLACE_TRIES) {
        place.tries++;
        el.scrollTop = wanted;
      } else if (row || place.tries >= PLACE_TRIES) {
        placing.current = null;
      }
    }
    const seen = { top: el.scrollTop, height: el.clientHeight };
    if (seen.height !== viewport.height || (!follow.current && seen.top !== viewport.top)) setViewport(seen);
  });

  // A cited time: the line being said then sits a third of the way down, highlighted.
  useLayoutEffect(() => {
    const line = cited ? (lineAt(lines, cited.ms) ?? lines[0]) : undefined;
    if (!line) return;
    placing.current = { id: line.id, tries: 0 };
    setHighlight(line.id);
    setFollow(false);
    redraw();
    // Only a new citation moves the list, not the lines that arrive after it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cited]);

  // A new size of the viewport or of the rows (the window resized, a font arrived): measure again;
  // rows of another width wrap anew.
  useEffect(() => {
    const el = scroller.current;
    const box = list.current;
    if (!el || !box || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(() => {
      if (Math.abs(el.clientWidth - width.current) >= 1) {
        if (width.current !== 0) heights.forget();
        width.current = el.clientWidth;
      }
      redraw();
    });
    seen.observe(el);
    seen.observe(box);
    return () => seen.disconnect();
  }, [heights]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const was = follow.current;
    if (!placing.current) {
      const end = atEnd(el.scrollTop, el.clientHeight, el.scrollHeight);
      if (end !== follow.current) setFollow(end);
    }
    if (follow.current) return;
    const next = heights.window(Math.max(0, el.scrollTop - listTop), el.clientHeight, OVERSCAN_PX);
    if (was || !sameWindow(next, drawn.current) || el.clientHeight !== viewport.height) {
      setViewport({ top: el.scrollTop, height: el.clientHeight });
    }
  };

  return (
    <div className="relative min-h-0 flex-1">
      <div ref={scroller} className="vl-transcript relative h-full overflow-y-auto pr-2 pl-4" style={{ overflowAnchor: "none" }}
        data-following={following} onScroll={onScroll}>
        <div className="pt-3">
          {props.toast}
          {props.note ? <p role="status" className="mb-2 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900"><Icon name="warning" />{props.note}</p> : null}
          {lines.length === 0 ? <p className="text-sm text-slate-500">Words will appear here as the class begins.</p> : null}
        </div>
        <div ref={list} style={{ paddingTop: heights.offsetOf(shown.start), paddingBottom: heights.total - heights.offsetOf(shown.end) }}>
          {lines.slice(shown.start, shown.end).map((line) => (
            <LineRow key={line.id} line={line} marker={markerOf.get(line.id)} recording={props.recording} model={props.model}
              lit={line.id === highlight} />
          ))}
        </div>
        <div className="h-3" />
      </div>
      {following ? null : (
        <button type="button" className="absolute right-4 bottom-3 rounded-full bg-slate-900 px-3 py-1 text-xs font-semibold text-white shadow"
          onClick={() => {
            placing.current = null;
            setFollow(true);
          }}>
          Back to now
        </button>
      )}
    </div>
  );
}

interface LineRowProps {
  line: Line;
  marker: SlideMarker | undefined;
  recording: boolean;
  model: LectureModel;
  lit: boolean;
}

// One row: the slide marker drawn before the line, then the line. Drawn again only when one of its
// parts changed (lines whose content did not change are the same objects).
export const LineRow = memo(function LineRow({ line, marker, recording, model, lit }: LineRowProps) {
  return (
    <div data-row={line.id} className="pb-2">
      {marker ? (
        <p className={`py-2 text-xs font-semibold ${marker.current ? "text-sky-700" : "text-slate-400"}`}>{marker.text}</p>
      ) : null}
      <div className={`flex gap-3 rounded-lg text-[15px] leading-relaxed ${lit ? "bg-amber-50" : ""}`} data-line={line.id}>
        <span className="w-12 shrink-0 pt-0.5 text-xs text-slate-400">{line.stamp}</span>
        <div className="min-w-0">
          {line.speaker ? <span className="mr-2 text-xs font-semibold text-slate-500">{line.speaker}</span> : null}
          {line.pin && recording ? (
            <button type="button" className="mr-2 text-xs text-sky-700 underline" onClick={() => model.pinProfessor(line.pin!)}>
              This is the professor
            </button>
          ) : null}
          {line.words ? (
            <Words words={line.words} />
          ) : (
            <>
              {line.text}
              {line.tail ? <span className="text-slate-400"> {line.tail}</span> : null}
            </>
          )}
          {line.moments.map((m) => (
            <span key={`${m.atMs}|${m.trigger}`} className="ml-2 rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-900">
              <Icon name={MOMENT_MARKS[m.trigger]} />
              {m.label}
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}, (a, b) =>
  a.line === b.line && a.recording === b.recording && a.lit === b.lit && a.model === b.model &&
  a.marker?.text === b.marker?.text && a.marker?.current === b.marker?.current);

// The newest line's words, in groups of a fixed number of words. The last words keep an element
// each, keyed, so that a word that stays is never drawn anew and only new words come in; a group
// wholly before them is plain text, which stays as it is while the line grows. A minute of speech
// is hundreds of words: an element for each made every new word cost the layout of them all. A
// group that settles is put in whole as another element, so its word elements leave the
// document in one removal rather than one each.
const WORDS_PER_GROUP = 48;
// At least this many final words at the end keep their elements.
const KEYED_WORDS = 16;

function Words({ words }: { words: readonly ArrivalWord[] }) {
  let finals = words.length;
  while (finals > 0 && words[finals - 1]!.tail) finals--;
  const settled = Math.max(0, Math.floor((finals - KEYED_WORDS) / WORDS_PER_GROUP));
  const groups: ReactNode[] = [];
  for (let g = 0; g * WORDS_PER_GROUP < words.length; g++) {
    const group = words.slice(g * WORDS_PER_GROUP, (g + 1) * WORDS_PER_GROUP);
    groups.push(g < settled ? (
      <span key={`t${g}`}>{group.map((w) => `${w.word} `).join("")}</span>
    ) : (
      <span key={`w${g}`}>{group.map((w) => <span key={w.key} className={w.tail ? "text-slate-400" : ""}>{w.word} </span>)}</span>
    ));
  }
  return <>{groups}</>;
}
