import { Component, useCallback, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { useLecture } from "../shared/lecture/select";
import type { Clock } from "../shared/clock";
import type { Os } from "../shared/platform/records";
import type { Spellings } from "../shared/lecture/heard";
import type { LectureModel } from "../shared/lecture/model";
import type { LectureState } from "../shared/lecture/state";
import { Icon } from "../shared/lecture/Icon";
import { CardView } from "./CardView";
import { modeOffer, wideButton, type Discussion, type WideButton } from "./discussion";
import { Figure } from "./Figure";
import { CARD_RADIUS, islandFrame, TAB_GAP } from "./frame";
import { activityMark, classOverMinutes, mood, MOOD_LABELS, nextClassOverMinute, nextMinute, stripLabel } from "./looks";
import type { PanelController } from "./panel";
import { assistNote, BUSY_TEXTS, lastWords, TOOL_HEADERS, toolNote } from "./texts";
import { CatchUpView, SuggestView } from "./ToolView";
import { WideView } from "./WideView";
import { useRedrawAt, withoutWords, Words, type WordsSource } from "./words";

// A part that fails to draw leaves the rest of the island standing.
class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

export interface IslandProps {
  model: LectureModel;
  panel: PanelController;
  discussion: Discussion;
  clock: Clock;
  takes: (card: NonNullable<LectureState["card"]>) => boolean;
  spellings: Spellings;
  display: { notchTime: boolean; notchTranscript: boolean; assistChord: string };
  openApp: () => void;
  // Before the first placement the island takes the system's own look.
  os: Os;
}

export function Island(props: IslandProps) {
  const { model, panel, clock } = props;
  const s = useLecture(model.store, withoutWords);
  const p = useStore(panel.store);
  const now = clock.now();
  // Drawn again when the minutes change, on the strip or in the class-over prompt; nothing else
  // it shows changes with time alone.
  const minute = nextMinute(s, now, props.display.notchTime);
  const classOver = s.classOver && showsContent(p) ? nextClassOverMinute(s.classOver.stopsAt, now) : null;
  useRedrawAt(clock, minute === null ? classOver : classOver === null ? minute : Math.min(minute, classOver));
  const words = useWordsSource(model, panel);
  // The card comes and goes with the panel: it is measured for as long as it is there. What the
  // native side fits is the panel's body: the gap below the tab and the card.
  const [cardHeight, setCardHeight] = useState<number | null>(null);
  const notchHeight = p.placement?.notch.height ?? 30;
  const content = useCallback((el: HTMLDivElement | null) => {
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const height = Math.round(el.getBoundingClientRect().height);
      setCardHeight(height);
      panel.measured(notchHeight + TAB_GAP + height);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      setCardHeight(null);
    };
  }, [panel, notchHeight]);

  const tucked = !p.present;
  const hasContent = showsContent(p);
  const look = p.placement?.look ?? (props.os === "windows" ? "pill" : "notch");
  const placement = p.placement ?? { anchor: look === "pill" ? "top" : "notch", look, notch: { width: 0, height: 30 } } as const;
  const frame = islandFrame(placement, hasContent ? (p.wide ? "wide" : p.big ? "big" : "small") : null,
    cardHeight === null ? null : TAB_GAP + cardHeight);
  const m = mood(s, now);
  const mark = activityMark(s, now, props.display.notchTime);
  const discussion = s.mode?.mode === "discussion";

  return (
    <div
      className="relative font-sans select-none"
      data-shape={tucked ? "tucked" : p.open && hasContent ? "open" : "closed"}
      data-look={look}
    >
      <button
        type="button"
        aria-label={stripLabel(p.open, s)}
        className="absolute flex items-center gap-1.5 rounded-full bg-slate-950 px-2.5 text-white shadow-lg"
        style={{ left: frame.tab.x, top: frame.tab.y, width: frame.tab.width, height: frame.tab.height }}
        onClick={() => panel.stripClick()}
        onDoubleClick={() => panel.stripDoubleClick()}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          panel.pointerDown(e.screenX, e.screenY);
        }}
        onPointerMove={(e) => panel.pointerMove(e.screenX, e.screenY)}
        onPointerUp={() => panel.pointerUp()}
        onPointerCancel={() => panel.pointerUp()}
      >
        <Figure mood={m} flame={discussion} label={MOOD_LABELS[m]}
          onTap={p.open && modeOffer(s) ? () => props.discussion.offer() : undefined} />
        {mark ? (
          <span data-tone={mark.tone} data-long={(mark.minutes?.length ?? 0) > 3 || undefined}
            className={`ml-auto ${(mark.minutes?.length ?? 0) > 3 ? "text-[10px]" : "text-xs"} font-semibold ${mark.tone === "caution" ? "text-amber-300" : mark.tone === "live" ? "text-emerald-300" : "text-slate-400"}`}>
            {mark.minutes ?? "●"}
          </span>
        ) : null}
      </button>
      {hasContent && frame.card ? (
        <Boundary>
          <div ref={content} data-panel className="absolute overflow-hidden bg-slate-100/95 p-2 shadow-xl"
            style={{ left: frame.card.x, top: frame.card.y, width: frame.card.width, maxHeight: frame.card.maxHeight, borderRadius: CARD_RADIUS }}>
            <PanelBody {...props} s={s} words={words} />
          </div>
        </Boundary>
      ) : null}
    </div>
  );
}

const showsContent = (p: { open: boolean; leaving: boolean }) => p.open || p.leaving;

// The lecture with its words, for the parts of the panel that show them.
function useWordsSource(model: LectureModel, panel: PanelController): WordsSource {
  return useMemo(() => ({ store: model.store, shows: () => panel.shows(model.state) }), [model, panel]);
}

// A cue takes the place of the help buttons: a card, a note, a tool's answer or the class-over
// prompt. A request that waits is no cue, and hides every cue but a card: the busy button shows it.
function hasCue(s: LectureState, card: LectureState["card"]): boolean {
  if (card !== null) return true;
  if (s.assist === "asking") return false;
  return s.assist !== "idle" || (s.tool !== null && s.tool.status !== "asking") || s.classOver !== null;
}

function PanelBody(props: IslandProps & { s: LectureState; words: WordsSource }) {
  const { panel } = props;
  const p = useStore(panel.store);
  // While closing, the panel keeps what it showed when it began to close.
  const s = panel.shows(props.s);
  const d = useStore(props.discussion.store);
  const shown = s.card && !props.takes(s.card) ? s.card : null;
  // In the wide view a card with an answer stays among the view's answers.
  const card = p.wide && shown?.answer !== undefined ? null : shown;
  const recording = s.status === "recording";
  const wide = wideButton(s, shown);
  const offer = d.offering ? modeOffer(s) : null;
  const cue = hasCue(s, card) ? <Cue {...props} s={s} card={card} wide={wide} /> : null;
  const troubled = s.degraded || s.lost !== null;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 px-1 text-xs">
        <button type="button" title="Open Velmora" className="font-semibold text-slate-700" onClick={props.openApp}>Open</button>
        {offer ? (
          <button type="button" className="rounded-full bg-white px-2 py-0.5 text-slate-700" onClick={() => props.discussion.takeOffer()}>{offer.label}</button>
        ) : null}
        {!p.stopAsked && wide ? <span className="ml-auto"><WideToggle wide={wide} discussion={props.discussion} /></span> : null}
        {!p.stopAsked && recording ? (
          <button type="button" className={`${wide ? "" : "ml-auto "}text-slate-600`} aria-label="Stop the lecture" onClick={() => panel.askStop()}><Icon name="stop" /></button>
        ) : null}
      </div>
      {p.stopAsked ? (
        <div className="rounded-xl bg-white p-3 text-sm">
          <p className="font-semibold">Stop recording?</p>
          <div className="mt-2 flex gap-2">
            <button type="button" className="rounded bg-slate-900 px-3 py-1 text-white" onClick={() => panel.stop()}>Stop</button>
            <button type="button" className="rounded bg-slate-200 px-3 py-1" onClick={() => panel.keepRecording()}>Keep recording</button>
          </div>
        </div>
      ) : p.wide ? (
        <>
          {troubled ? <LastWords words={props.words} openApp={props.openApp} /> : null}
          <WideView s={s} discussion={props.discussion} clock={props.clock} cue={cue} />
          {recording && !cue ? <HelpButtons {...props} s={s} /> : null}
        </>
      ) : cue ? (
        cue
      ) : (
        <>
          {props.display.notchTranscript || troubled ? <LastWords words={props.words} openApp={props.openApp} /> : null}
          {recording ? <HelpButtons {...props} s={s} /> : null}
        </>
      )}
    </div>
  );
}

// The wide-view button: it glows when there is an answer or a hint to open it, with a dot for
// points not seen yet.
export function WideToggle({ wide, discussion }: { wide: WideButton; discussion: Discussion }) {
  return (
    <button type="button" data-glow={wide.glow || undefined} onClick={() => discussion.toggleWide()}
      className={`relative rounded-full px-2 py-0.5 ${wide.glow ? "bg-amber-200 text-amber-950 shadow-[0_0_8px_rgba(251,191,36,0.8)]" : "bg-white text-slate-700"}`}>
      {wide.label}
      {wide.dot ? <span aria-hidden="true" className="absolute -top-0.5 -right-0.5 h-2 w-2 rounded-full bg-sky-500" /> : null}
    </button>
  );
}

function Cue(props: IslandProps & { s: LectureState; words: WordsSource; card: LectureState["card"]; wide: WideButton | null }) {
  const { s, model, panel } = props;
  const p = useStore(panel.store);
  if (props.card) {
    return (
      <Boundary>
        <CardView card={props.card} state={s} words={props.words} model={model} big={p.big && !p.wide} onResize={() => panel.resize()} spellings={props.spellings}
          sizeButton={props.wide ? <WideToggle wide={props.wide} discussion={props.discussion} /> : undefined} />
      </Boundary>
    );
  }
  if (s.assist === "asking") return null;
  if (s.assist !== "idle") return <Note header="Help me answer" text={assistNote(s.assist)} />;
  const tool = s.tool;
  if (tool && tool.status !== "asking" && tool.status !== "ready") return <Note header={TOOL_HEADERS[tool.tool]} text={toolNote(tool.tool, tool.status)} />;
  if (tool?.status === "ready" && tool.tool === "catch_up") {
    return <CatchUpView tool={tool} words={props.words} big={p.big && !p.wide} onDismiss={() => model.dismissTool()} onResize={() => panel.resize()} />;
  }
  if (tool?.status === "ready" && tool.tool === "suggest") {
    return <SuggestView tool={tool} big={p.big && !p.wide} onDismiss={() => model.dismissTool()} onResize={() => panel.resize()} />;
  }
  if (s.classOver) {
    return (
      <section className="rounded-xl bg-white p-3 text-sm">
        <p className="font-semibold">Class is over</p>
        <p className="text-slate-600">stops by itself in {classOverMinutes(s.classOver.stopsAt, props.clock.now())} min</p>
        <div className="mt-2 flex gap-2">
          <button type="button" className="rounded bg-slate-900 px-3 py-1 text-white" onClick={() => panel.stop()}>Stop</button>
          <button type="button" className="rounded bg-slate-200 px-3 py-1" onClick={() => model.keepGoing()}>Keep going</button>
        </div>
      </section>
    );
  }
  return null;
}

function Note({ header, text }: { header: string; text: string }) {
  return (
    <section className="rounded-xl bg-white p-3 text-sm">
      <p className="text-xs font-semibold text-slate-500">{header}</p>
      <p className="mt-1">{text}</p>
    </section>
  );
}

// Two lines whatever is said: the previous paragraph and the newest one's words, the end of them in
// view. The box keeps one height as the words come, so the help buttons below it stay where the
// student's pointer is.
function LastWords({ words: from, openApp }: { words: WordsSource; openApp: () => void }) {
  return <Words from={from}>{(s) => <LastWordsLine s={s} openApp={openApp} />}</Words>;
}

function LastWordsLine({ s, openApp }: { s: LectureState; openApp: () => void }) {
  const words = lastWords(s);
  return (
    <button
      type="button"
      aria-label="The last words said. Open the whole transcript"
      title="Open the whole transcript"
      className="flex h-14 flex-col justify-center overflow-hidden rounded-xl bg-white px-3 py-2 text-left text-sm text-slate-700"
      onClick={openApp}
    >
      {words.kind === "words" ? (
        <>
          {words.previous ? <span className="block truncate text-slate-400">{words.previous}</span> : null}
          {/* Short words start at the left; longer ones than the line push its start out of view. */}
          <span className="flex justify-end overflow-hidden">
            <span className="mr-auto whitespace-nowrap">
              {s.arrival.words.map((w) => (
                <span key={w.key} className={w.tail ? "text-slate-400" : ""}>{w.word} </span>
              ))}
            </span>
          </span>
        </>
      ) : (
        <span className="line-clamp-2">{words.kind === "lost" ? <Icon name="warning" /> : null}{words.text}</span>
      )}
    </button>
  );
}

function HelpButtons(props: IslandProps & { s: LectureState }) {
  const { s, model } = props;
  const busy =
    s.assist === "asking" ? BUSY_TEXTS.assist
    : s.tool?.status === "asking" ? BUSY_TEXTS[s.tool.tool]
    : null;
  if (busy) return <button type="button" disabled className="rounded-xl bg-white px-3 py-2 text-sm text-slate-500">{busy}</button>;
  const off = s.degraded;
  return (
    <div className="flex gap-1.5">
      <button type="button" disabled={off} title={`A card to answer what was just asked (${props.display.assistChord})`}
        className="flex-1 rounded-xl bg-slate-900 px-2 py-2 text-sm font-semibold text-white" onClick={() => model.assist()}>
        Help me answer
      </button>
      <button type="button" disabled={off} title="Marks this moment, then where the class is and what you missed"
        className="rounded-xl bg-white px-2 py-2 text-sm" onClick={() => model.catchUp(5)}>
        Catch me up
      </button>
      <button type="button" disabled={off} title="Something good to ask the professor, from the last few minutes"
        className="rounded-xl bg-white px-2 py-2 text-sm" onClick={() => model.suggest()}>
        Ask
      </button>
    </div>
  );
}
