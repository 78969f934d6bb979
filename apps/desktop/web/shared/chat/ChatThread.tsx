import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { AnswerBody } from "./AnswerBody";
import { answerView, type AnswerView } from "./answer";
import { animationFrames, type Frames } from "./frames";
import type { ChatModel } from "./model";
import type { ChatTurn } from "./state";
import { usePaced } from "./usePaced";

export interface ChatThreadProps {
  // The chat, or a view of it that takes its changes at a pace of its own.
  chat: Pick<ChatModel, "store" | "retry">;
  // The review paces answers in; the live view shows them as they come.
  paced: boolean;
  onCite: (ms: number) => void;
  // The cited moment now open: its citation shows as pressed.
  citedMs?: number | null;
  onOpenLink: (url: string) => void;
  onOpenSource?: (url: string) => void;
  copy: (text: string) => Promise<void>;
  // What to offer under an answer that says the lecture does not cover the question.
  offer?: (turn: ChatTurn) => ReactNode;
  frames?: Frames;
  // The element that scrolls the thread: the thread itself unless the screen says otherwise (the
  // review holds the thread at its full height inside a pane that scrolls).
  scroller?: (thread: HTMLElement) => HTMLElement | null;
}

const reducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function ChatThread(props: ChatThreadProps) {
  const turns = useStore(props.chat.store, (s) => s.turns);
  const root = useRef<HTMLDivElement>(null);
  const room = useRef<HTMLDivElement>(null);
  const questions = turns.filter((t) => t.role === "student").length;
  const seen = useRef(questions);

  // A new question goes to the top of the thread, with its answer arriving under it. Room is kept
  // under the last question for that (a thread too short to scroll could not put it at the top),
  // and shrinks as its answer grows into it.
  useLayoutEffect(() => {
    const grew = questions > seen.current;
    seen.current = questions;
    const list = root.current;
    const spacer = room.current;
    if (!list || !spacer) return;
    const asked = [...list.querySelectorAll<HTMLElement>("[data-question]")].at(-1);
    if (!asked || questions < 2) {
      spacer.style.height = "0px";
      return;
    }
    // Measured without emptying the room first: a thread that shrank for a moment would pull the
    // scroll position back with it.
    const scroller = props.scroller?.(list) ?? list;
    const below = spacer.getBoundingClientRect().top - asked.getBoundingClientRect().top;
    spacer.style.height = `${Math.max(0, Math.round(scroller.clientHeight - below))}px`;
    if (!grew) return;
    const top = asked.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    scroller.scrollTo?.({ top: scroller.scrollTop + top, behavior: reducedMotion() ? "auto" : "smooth" });
  }, [questions, turns, props.scroller]);

  return (
    <div ref={root} className="relative flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1 pb-4" aria-live="polite">
      {turns.map((turn, i) =>
        turn.role === "student" ? (
          <Question key={turn.id} turn={turn} />
        ) : (
          <Answer key={turn.id} {...props} turn={turn} last={i === turns.length - 1} />
        ),
      )}
      <div ref={room} aria-hidden="true" className="shrink-0" />
    </div>
  );
}

function Question({ turn }: { turn: ChatTurn }) {
  return (
    <div data-question className="flex items-start justify-end gap-2 pt-1">
      {turn.web ? (
        <span role="img" aria-label="With the web" title="With the web" className="mt-2 text-slate-400">
          <Globe />
        </span>
      ) : null}
      <p className="max-w-[85%] whitespace-pre-wrap rounded-2xl rounded-br-md bg-slate-900 px-3.5 py-2 text-[15px] text-white">
        {turn.text}
      </p>
    </div>
  );
}

function Answer(props: ChatThreadProps & { turn: ChatTurn; last: boolean }) {
  const { turn, last } = props;
  const streaming = turn.status === "streaming";
  // Words fade in only for an answer seen arriving; one shown complete appears at once.
  const [arriving] = useState(streaming);
  const shown = usePaced(turn.text, streaming, props.paced, props.frames ?? animationFrames);
  const partial = streaming || shown.length < turn.text.length;
  const view = useMemo(() => (turn.status === "done" ? answerView(turn, last) : null), [turn, last]);

  return (
    <article className="text-[15px] text-slate-800" aria-busy={partial}>
      {streaming && turn.text === "" ? <p className="animate-pulse text-slate-500">Reading the lecture…</p> : null}
      {shown !== "" ? <AnswerBody text={shown} partial={partial} words={arriving} onOpenLink={props.onOpenLink} /> : null}
      {turn.status === "failed" ? (
        <p className="mt-2 flex items-center gap-3 text-slate-600">
          Could not answer just now.
          <button type="button" className="rounded-full border border-slate-300 px-3 py-0.5 text-sm font-medium hover:bg-slate-50"
            onClick={() => void props.chat.retry()}>
            Try again
          </button>
        </p>
      ) : null}
      {view && !partial ? <AnswerFooter {...props} view={view} /> : null}
    </article>
  );
}

function AnswerFooter(props: ChatThreadProps & { turn: ChatTurn; view: AnswerView }) {
  const { view } = props;
  const [copied, setCopied] = useState(false);
  const copy = () => props.copy(view.text).then(() => setCopied(true), () => undefined);
  return (
    <div className="mt-3 space-y-2 text-sm">
      {view.cites.length > 0 ? (
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="mr-1 text-slate-500">Where it was said</span>
          {view.cites.map((c) => (
            <button key={c.ms} type="button" aria-label={`Read it at ${c.stamp}`} aria-pressed={props.citedMs === c.ms}
              className="rounded-full bg-amber-50 px-2.5 py-0.5 font-medium tabular-nums text-amber-800 ring-1 ring-amber-200 hover:bg-amber-100 aria-pressed:bg-amber-200"
              onClick={() => props.onCite(c.ms)}>
              {c.stamp}
            </button>
          ))}
        </div>
      ) : null}
      {view.invented.length > 0 ? (
        <p className="text-slate-500">{`Not in this lecture’s transcript: ${view.invented.join(", ")}. Check before you rely on it.`}</p>
      ) : null}
      <div className="flex items-center gap-2">
        <button type="button" className="rounded-full px-2.5 py-0.5 text-slate-600 ring-1 ring-slate-200 hover:bg-slate-50" onClick={() => void copy()}>
          {copied ? "Copied" : "Copy"}
        </button>
        {view.sources.length > 0 ? <SourcesMenu sources={view.sources} open={props.onOpenSource ?? props.onOpenLink} /> : null}
        {view.offerElsewhere ? props.offer?.(props.turn) : null}
      </div>
    </div>
  );
}

function SourcesMenu({ sources, open }: { sources: AnswerView["sources"]; open: (url: string) => void }) {
  const [shown, setShown] = useState(false);
  return (
    <div className="relative" onKeyDown={(e) => e.key === "Escape" && setShown(false)}>
      <button type="button" aria-haspopup="menu" aria-expanded={shown} onClick={() => setShown(!shown)}
        className="flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-slate-600 ring-1 ring-slate-200 hover:bg-slate-50">
        <span className="flex -space-x-1" aria-hidden="true">
          {sources.slice(0, 3).map((s) => <SiteMark key={s.url} source={s} />)}
        </span>
        Sources
      </button>
      {shown ? (
        <div role="menu" aria-label="Sources" className="absolute bottom-full left-0 z-10 mb-1 w-72 rounded-xl bg-white p-1 shadow-lg ring-1 ring-slate-200">
          {sources.map((s) => (
            <button key={s.url} type="button" role="menuitem" className="flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-slate-50"
              onClick={() => {
                setShown(false);
                open(s.url);
              }}>
              <SiteMark source={s} />
              <span className="min-w-0">
                <span className="block text-xs text-slate-500">{s.site}</span>
                <span className="block truncate text-slate-800">{s.title !== "" ? s.title : s.url}</span>
              </span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function SiteMark({ source }: { source: AnswerView["sources"][number] }) {
  if (source.icon) return <img src={source.icon} alt="" className="h-4 w-4 rounded-full bg-white ring-1 ring-white" />;
  return (
    <span className="flex h-4 w-4 items-center justify-center rounded-full bg-slate-200 text-[9px] font-semibold text-slate-700 ring-1 ring-white">
      {source.site.slice(0, 1).toUpperCase()}
    </span>
  );
}

function Globe() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.3" aria-hidden="true">
      <circle cx="8" cy="8" r="6.3" />
      <path d="M1.7 8h12.6M8 1.7c1.8 1.9 2.6 4 2.6 6.3S9.8 12.4 8 14.3C6.2 12.4 5.4 10.3 5.4 8S6.2 3.6 8 1.7z" />
    </svg>
  );
}
