import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { useLecture } from "../../shared/lecture/select";
import type { LectureState } from "../../shared/lecture/state";
import { useTick } from "../../shared/lecture/useTick";
import { initialChatState, type ChatModel } from "../../shared/chat";
import { ChatShares, type ShareLayout } from "./chat-share";
import { ChatSeparator, heightBesidesWelcome, type BodyMeasure } from "./ChatSeparator";
import { ChatView } from "./chat-view";
import type { Clock } from "../../shared/clock";
import type { LectureModel } from "../../shared/lecture/model";
import type { MainLayout } from "../../shared/platform/records";
import type { Settings } from "../../shared/platform/settings";
import { swatchOf } from "../classes/looks";
import { shortName } from "../slides/labels";
import type { LiveSlides } from "../slides/live";
import { LiveSlidesChip } from "../slides/SlidesChip";
import { SlidesToast } from "../slides/SlidesToast";
import type { ClassLook } from "../start/stage";
import { AskArea } from "./AskArea";
import { buildLines, readyQuestions, slideMarkers, stateText, type Line } from "./lines";
import { Transcript } from "./Transcript";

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
// The chat's least height while it has turns.
const CHATTING_FLOOR_PX = 240;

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
  // The device settings, where the chat's share of the side and mini layouts is kept.
  settings?: Settings | undefined;
  // The lecture's slides, once the lecture and its class are known.
  slides?: { live: LiveSlides; classId: string; lectureId: string } | undefined;
}

// What the live view draws of the lecture.
const liveFields = (s: LectureState) => ({
  status: s.status,
  degraded: s.degraded,
  lost: s.lost,
  error: s.error,
  startedAt: s.startedAt,
  transcript: s.transcript,
  arrival: s.arrival,
  cards: s.cards,
  slideMarks: s.slideMarks,
  slides: s.slides,
  switched: s.switched,
  mode: s.mode,
});

export function LiveView(props: LiveViewProps) {
  const { model, layout } = props;
  const s = useLecture(model.store, liveFields);
  // Redrawn every 15 s so that the minutes move.
  const now = useTick(props.scheduler, 15_000);
  const previous = useRef<Line[]>([]);
  const { transcript, status, cards, arrival } = s;
  const lines = useMemo(
    () => (previous.current = buildLines({ transcript, status, cards, arrival }, previous.current)),
    [transcript, status, cards, arrival],
  );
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
  const chatView = useChatView(chat, props.scheduler);
  const chatting = useStore(chatView?.store ?? noChat, (c) => c.turns.length > 0);
  const [cited, setCited] = useState<{ ms: number; n: number } | null>(null);
  const onCite = useCallback((ms: number) => setCited((c) => ({ ms, n: (c?.n ?? 0) + 1 })), []);
  const mini = layout === "mini";
  const questions = useMemo(() => readyQuestions({ cards }, mini), [cards, mini]);
  useEffect(() => {
    if (chat && props.lectureId) chat.open(props.lectureId);
  }, [chat, props.lectureId]);

  // The chat's share of the body, in the side and mini layouts.
  const tap = useRef(props.onTap);
  tap.current = props.onTap;
  const shares = useMemo(() => new ChatShares(props.settings, (action) => tap.current(action)), [props.settings]);
  useEffect(() => {
    shares.load();
    return () => shares.dispose();
  }, [shares]);
  const stored = useStore(shares.store);
  const resizable = layout !== "full" && chatView !== undefined;
  const [dragged, setDragged] = useState<number | null>(null);
  const share = resizable ? (dragged ?? stored[layout as ShareLayout]) : null;
  const body = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLElement>(null);
  const page = useHeight(body);
  const grip = 12;
  const askHeight = share === null ? null : Math.max(0, Math.min(share * page, page - grip));
  const measure = (): BodyMeasure => ({
    page: body.current?.clientHeight ?? 0,
    chat: area.current?.getBoundingClientRect().height ?? 0,
    floor: chatting ? CHATTING_FLOOR_PX : heightBesidesWelcome(area.current),
  });
  const shown = layout === "mini" && !chatting && share === null ? lines.slice(-2) : lines;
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
      <div ref={body} className="flex min-h-0 flex-1 flex-col">
        <Transcript lines={shown} markers={markers} recording={recording} model={model} cited={cited}
          note={s.error ?? (recording && s.lost ? LOST[s.lost] : null) ?? props.notice ?? null}
          toast={slides && layout !== "mini" ? <SlidesToast model={model} slides={slides.live} lectureId={slides.lectureId} /> : null} />
        {resizable ? (
          <ChatSeparator measure={measure} share={share} onDrag={setDragged}
            onSet={(value) => shares.set(layout as ShareLayout, value)} />
        ) : null}
        {chatView ? (
          <AskArea chat={chatView} area={area} height={askHeight} layout={layout} questions={questions} discussion={s.mode?.mode === "discussion"}
            onCite={onCite} citedMs={cited?.ms ?? null}
            onOpenLink={props.onOpenLink ?? ignore} copy={props.copy ?? noCopy} />
        ) : null}
      </div>
    </div>
  );
}

// The chat while an answer streams is redrawn at most every 250 ms.
function useChatView(chat: ChatModel | undefined, clock: Clock): ChatView | undefined {
  const view = useMemo(() => (chat ? new ChatView(chat, clock) : undefined), [chat, clock]);
  useEffect(() => view?.follow(), [view]);
  return view;
}

// An element's inner height, kept as it changes.
function useHeight(ref: RefObject<HTMLElement | null>): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(() => setHeight(el.clientHeight));
    seen.observe(el);
    return () => seen.disconnect();
  }, [ref]);
  return height;
}

// A small picture of each layout: the screen, with the window drawn filled where it sits.
function LayoutPicture({ layout }: { layout: MainLayout }) {
  const window = layout === "full" ? { x: 1, y: 1, w: 26, h: 18 } : layout === "side" ? { x: 19, y: 1, w: 8, h: 18 } : { x: 18, y: 12, w: 9, h: 7 };
  return (
    <svg aria-hidden="true" data-picture={layout} viewBox="0 0 28 20" className="h-5 w-7 shrink-0 text-slate-500">
      <rect x="0.5" y="0.5" width="27" height="19" rx="2" fill="none" stroke="currentColor" />
      <rect {...{ x: window.x, y: window.y, width: window.w, height: window.h }} rx="1" fill="currentColor" />
    </svg>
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
              className="flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left hover:bg-slate-100"
              onClick={() => {
                setOpen(false);
                if (l.id !== layout) onLayout(l.id);
              }}>
              <LayoutPicture layout={l.id} />
              <span className="flex flex-col">
                <span className="text-sm font-medium">{l.name}</span>
                <span className="text-xs text-slate-500">{l.hint}</span>
              </span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
