import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { useTick } from "../../shared/lecture/useTick";
import { initialChatState, type ChatModel } from "../../shared/chat";
import type { Clock } from "../../shared/clock";
import { Icon } from "../../shared/lecture/Icon";
import type { LectureModel } from "../../shared/lecture/model";
import type { MainLayout } from "../../shared/platform/records";
import { swatchOf } from "../classes/looks";
import { shortName } from "../slides/labels";
import type { LiveSlides } from "../slides/live";
import { LiveSlidesChip } from "../slides/SlidesChip";
import { SlidesToast } from "../slides/SlidesToast";
import type { ClassLook } from "../start/stage";
import { AskArea } from "./AskArea";
import { atEnd, buildLines, lineAt, readyQuestions, slideMarkers, stateText, type Line } from "./lines";

const LAYOUTS: { id: MainLayout; name: string; hint: string }[] = [
  { id: "full", name: "Full window", hint: "Everything, big" },
  { id: "side", name: "Side panel", hint: "Next to your slides" },
  { id: "mini", name: "Mini window", hint: "Floats on top, in a corner" },
];

const MODES = [
  { id: "lecture", name: "Lecture", hint: "answers when you’re called on" },
  { id: "discussion", name: "Discussion", hint: "also questions to the room" },
] as const;

const ignore = () => undefined;
const noCopy = () => Promise.resolve();
const noChat = createStore(() => initialChatState);

const LOST = {
  microphone: "Lost the microphone. Reopening it…",
  computer_sound: "Lost the call’s sound. Start again to get it back.",
} as const;

export interface LiveViewProps {
  model: LectureModel;
  scheduler: Clock;
  look: ClassLook;
  layout: MainLayout;
  onLayout: (layout: MainLayout) => void;
  onStop: () => void;
  onSettings: () => void;
  onTap: (action: string) => void;
  // The lecture chat of the lecture (the ready questions go to it), and what its answers open.
  chat?: ChatModel | undefined;
  lectureId?: string | undefined;
  onOpenLink?: (url: string) => void;
  copy?: (text: string) => Promise<void>;
  // The newest news about the recording (a notice, or what the connection went through).
  notice?: string | null;
  // The lecture's slides, once the lecture and its class are known.
  slides?: { live: LiveSlides; classId: string; lectureId: string } | undefined;
}

export function LiveView(props: LiveViewProps) {
  const { model, layout } = props;
  const s = useStore(model.store);
  // Redrawn every 15 s so that the minutes move.
  const now = useTick(props.scheduler, 15_000);
  const previous = useRef<Line[]>([]);
  const lines = useMemo(() => (previous.current = buildLines(s, previous.current)), [s]);
  const deckName = (id: string) => {
    const deck = s.slides?.decks.find((d) => d.id === id);
    return deck ? shortName(deck) : id;
  };
  const markers = slideMarkers(s.slideMarks, lines, deckName);
  const slides = props.slides;
  // Leaving the live view puts the picker away.
  useEffect(() => () => slides?.live.picker.close(), [slides]);
  const full = layout === "full";
  const chat = props.chat;
  const chatting = useStore(chat?.store ?? noChat, (c) => c.turns.length > 0);
  const shown = layout === "mini" && !chatting ? lines.slice(-2) : lines;
  const [cited, setCited] = useState<{ ms: number; n: number } | null>(null);
  useEffect(() => {
    if (chat && props.lectureId) chat.open(props.lectureId);
  }, [chat, props.lectureId]);
  const text = stateText(s, now);
  const recording = s.status === "recording";

  return (
    <div className="flex h-screen flex-col bg-white font-sans text-slate-900" data-layout={layout}>
      <header className="flex items-center gap-2 border-b border-slate-200 px-3 py-2 text-sm">
        <span aria-hidden="true" className={`inline-block rounded ${swatchOf(props.look.color)}`} style={{ width: full ? 20 : 16, height: full ? 20 : 16 }} />
        <span className="font-semibold">{props.look.name}</span>
        {full && slides ? (
          <LiveSlidesChip picker={slides.live.picker} decks={s.slides?.decks ?? []} fresh={s.switched !== null}
            onOpen={() => slides.live.open(slides.classId, slides.lectureId)} />
        ) : null}
        {full && recording && s.mode ? (
          <div role="group" aria-label="This lecture" className="ml-2 flex rounded-lg bg-slate-100 p-0.5 text-xs">
            {MODES.map((m) => (
              <button key={m.id} type="button" title={`${m.name}: ${m.hint}`} aria-pressed={s.mode?.mode === m.id}
                className={`rounded-md px-2 py-0.5 ${s.mode?.mode === m.id ? "bg-white shadow" : ""}`}
                onClick={() => {
                  if (model.setMode(m.id)) props.onTap(m.id === "discussion" ? "mode_discussion" : "mode_lecture");
                }}>
                {m.name}
              </button>
            ))}
          </div>
        ) : null}
        <LayoutMenu layout={layout} onLayout={props.onLayout} />
        <button type="button" className="text-slate-600" onClick={props.onSettings}>Settings</button>
        <span className="ml-auto text-slate-600" aria-label={`Recording, ${text}`}>{text}</span>
        {layout !== "mini" ? (
          <button type="button" title="Stop recording" disabled={s.status === "stopping"}
            className="rounded-lg bg-rose-600 px-3 py-1 font-semibold text-white disabled:opacity-60"
            onClick={() => {
              props.onTap("record_stop");
              props.onStop();
            }}>
            {s.status === "stopping" ? "Stopping…" : "Stop"}
          </button>
        ) : null}
      </header>
      <Transcript lines={shown} markers={markers} recording={recording} model={model} cited={cited}
        note={s.error ?? (recording && s.lost ? LOST[s.lost] : null) ?? props.notice ?? null}
        toast={slides && layout !== "mini" ? <SlidesToast model={model} slides={slides.live} lectureId={slides.lectureId} /> : null} />
      {chat ? (
        <AskArea chat={chat} layout={layout} questions={readyQuestions(s, layout === "mini")} discussion={s.mode?.mode === "discussion"}
          onCite={(ms) => setCited((c) => ({ ms, n: (c?.n ?? 0) + 1 }))} citedMs={cited?.ms ?? null}
          onOpenLink={props.onOpenLink ?? ignore} copy={props.copy ?? noCopy} />
      ) : null}
    </div>
  );
}

function LayoutMenu({ layout, onLayout }: { layout: MainLayout; onLayout: (l: MainLayout) => void }) {
  const [open, setOpen] = useState(false);
  const current = LAYOUTS.find((l) => l.id === layout) ?? LAYOUTS[0]!;
  return (
    <div className="relative">
      <button type="button" aria-label={`Layout: ${current.name}`} title="Change the layout" aria-expanded={open}
        className="rounded-md px-2 text-slate-600" onClick={() => setOpen(!open)}>
        {current.name}
      </button>
      {open ? (
        <div role="menu" aria-label="Layout" className="absolute z-10 mt-1 w-56 rounded-xl bg-white p-1 shadow-xl ring-1 ring-slate-200">
          {LAYOUTS.map((l) => (
            <button key={l.id} type="button" role="menuitemradio" aria-checked={l.id === layout}
              className="flex w-full flex-col rounded-lg px-2 py-1 text-left hover:bg-slate-100"
              onClick={() => {
                setOpen(false);
                if (l.id !== layout) onLayout(l.id);
              }}>
              <span className="text-sm font-medium">{l.name}</span>
              <span className="text-xs text-slate-500">{l.hint}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function Transcript(props: {
  lines: Line[];
  markers: ReturnType<typeof slideMarkers>;
  recording: boolean;
  model: LectureModel;
  note: string | null;
  toast: ReactNode;
  cited: { ms: number; n: number } | null;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  const [highlight, setHighlight] = useState<string | null>(null);
  const markerOf = new Map(props.markers.map((m) => [m.lineId, m]));
  const { cited, lines } = props;

  // A cited time: the line being said then sits a third of the way down, highlighted.
  useLayoutEffect(() => {
    const el = scroller.current;
    const line = cited ? lineAt(lines, cited.ms) ?? lines[0] : undefined;
    if (!el || !line) return;
    const row = el.querySelector<HTMLElement>(`[data-line="${CSS.escape(line.id)}"]`);
    if (!row) return;
    setFollowing(false);
    setHighlight(line.id);
    el.scrollTop = Math.max(0, row.offsetTop - el.offsetTop - el.clientHeight / 3);
    // Only a new citation moves the list, not the lines that arrive after it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cited]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && following) el.scrollTop = el.scrollHeight;
  }, [props.lines, following]);

  return (
    <div className="relative min-h-0 flex-1">
      <div ref={scroller} className="h-full overflow-y-auto px-4 py-3"
        onScroll={(e) => {
          const el = e.currentTarget;
          setFollowing(atEnd(el.scrollTop, el.clientHeight, el.scrollHeight));
        }}>
        {props.toast}
        {props.note ? <p role="status" className="mb-2 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900"><Icon name="warning" />{props.note}</p> : null}
        {props.lines.length === 0 ? <p className="text-sm text-slate-500">Words will appear here as the class begins.</p> : null}
        {props.lines.map((line) => (
          <LineRow key={line.id} line={line} marker={markerOf.get(line.id)} recording={props.recording} model={props.model} lit={line.id === highlight} />
        ))}
      </div>
      {following ? null : (
        <button type="button" className="absolute right-4 bottom-3 rounded-full bg-slate-900 px-3 py-1 text-xs font-semibold text-white shadow"
          onClick={() => setFollowing(true)}>
          Back to now
        </button>
      )}
    </div>
  );
}

function LineRow({ line, marker, recording, model, lit }: { line: Line; marker: { text: string; current: boolean } | undefined; recording: boolean; model: LectureModel; lit: boolean }) {
  return (
    <>
      {marker ? (
        <p className={`my-2 text-xs font-semibold ${marker.current ? "text-sky-700" : "text-slate-400"}`}>{marker.text}</p>
      ) : null}
      <div className={`mb-2 flex gap-3 rounded-lg text-[15px] leading-relaxed ${lit ? "bg-amber-50" : ""}`} data-line={line.id}>
        <span className="w-12 shrink-0 pt-0.5 text-xs text-slate-400">{line.stamp}</span>
        <div className="min-w-0">
          {line.speaker ? <span className="mr-2 text-xs font-semibold text-slate-500">{line.speaker}</span> : null}
          {line.pin && recording ? (
            <button type="button" className="mr-2 text-xs text-sky-700 underline" onClick={() => model.pinProfessor(line.pin!)}>
              This is the professor
            </button>
          ) : null}
          {line.words ? (
            line.words.map((w) => <span key={w.key} className={w.tail ? "text-slate-400" : ""}>{w.word} </span>)
          ) : (
            <>
              {line.text}
              {line.tail ? <span className="text-slate-400"> {line.tail}</span> : null}
            </>
          )}
          {line.moments.map((m) => (
            <span key={`${m.atMs}|${m.trigger}`} className="ml-2 rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-900">
              {m.trigger === "name" ? <Icon name="hand" /> : null}
              {m.label}
            </span>
          ))}
        </div>
      </div>
    </>
  );
}
