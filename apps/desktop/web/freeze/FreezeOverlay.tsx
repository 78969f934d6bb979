import { useEffect, useRef, type MouseEvent } from "react";
import { useStore } from "zustand";
import { Highlighted } from "../shared/lecture/Highlighted";
import { Icon } from "../shared/lecture/Icon";
import { animationFrames, type Frames } from "../shared/chat/frames";
import type { Clock } from "../shared/clock";
import { paintFrost } from "./frost";
import type { FreezePage } from "./page-model";
import { quoteHeard, type FreezeView } from "./view";
import "./freeze.css";

const HEADLINE = "They just said your name";
const PREVIEW = "Preview · this is what you’ll see";

function nameSize(name: string): string {
  if (name.length <= 8) return "text-8xl";
  if (name.length <= 16) return "text-7xl";
  return "text-5xl";
}

// The frost comes in after the view: the name and the card are painted first.
function Frost({ frames, clock }: { frames: Frames; clock: Clock }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    const g = c?.getContext("2d");
    if (!c || !g) return;
    const width = Math.round(c.clientWidth);
    const height = Math.round(c.clientHeight);
    c.width = width;
    c.height = height;
    return paintFrost(g, width, height, frames, clock, () => c.setAttribute("data-frost", "drawn"));
  }, [frames, clock]);
  return <canvas ref={canvas} aria-hidden="true" className="pointer-events-none absolute inset-0 h-full w-full" />;
}

function QuestionLine({ view }: { view: FreezeView }) {
  if (view.thinking && view.heard) return <p className="text-lg text-slate-600">“{quoteHeard(view.heard)}”</p>;
  if (view.asked) return <p className="text-lg text-slate-600">“{view.asked}”</p>;
  if (view.thinking) return null;
  return <p className="text-lg text-slate-500">{view.answer ? "No question yet. They’re on:" : "No question yet"}</p>;
}

function AnswerLine({ view }: { view: FreezeView }) {
  if (!view.asked && !view.thinking) {
    return view.answer ? <p className="mt-1 text-2xl font-semibold text-slate-900">{view.answer}</p> : null;
  }
  return (
    <p className="mt-3 text-2xl font-semibold text-slate-900">
      {view.thinking ? <Icon name="sparkle" /> : null}
      <Highlighted text={view.answer} keyText={view.key} />
    </p>
  );
}

function Points({ view }: { view: FreezeView }) {
  if (view.points.length === 0) return null;
  const List = view.steps ? "ol" : "ul";
  return (
    <div className="mt-4">
      {view.label === "Know this" ? <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase">Know this</p> : null}
      <List className={`mt-1 space-y-1 pl-5 text-base text-slate-700 ${view.steps ? "list-decimal" : "list-disc"}`}>
        {view.points.map((p, i) => (
          <li key={i}>
            <Highlighted text={p.text} keyText={p.key} className="bg-transparent font-semibold text-slate-900" />
          </li>
        ))}
      </List>
    </div>
  );
}

export function FreezeOverlay({ page, frames = animationFrames }: { page: FreezePage; frames?: Frames }) {
  const { view, phase } = useStore(page.store);
  const gotIt = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") page.leave();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [page]);

  useEffect(() => {
    if (view && phase === "in") gotIt.current?.focus();
  }, [view, phase]);

  // The page's root stays while there is nothing to draw.
  if (!view) return <div />;
  const outside = (e: MouseEvent) => {
    if (e.target === e.currentTarget) page.leave();
  };
  return (
    <div
      role="alertdialog"
      aria-label={`${HEADLINE}: ${view.name}`}
      className={`fixed inset-0 flex items-center justify-center bg-sky-950/35 font-sans ${phase === "in" ? "vl-frost-in" : "vl-frost-out"}`}
      onClick={outside}
      onAnimationEnd={(e) => page.animationEnded(e.animationName)}
    >
      <Frost frames={frames} clock={page.clock} />
      <div className="pointer-events-none relative flex max-w-2xl flex-col items-center gap-5">
        <p className="rounded-full bg-white/85 px-4 py-1.5 text-sm font-medium text-slate-700 shadow">
          {view.preview ? <><Icon name="eye" />{PREVIEW}</> : <><Icon name="hand" />{HEADLINE}</>}
        </p>
        <h1 className={`${nameSize(view.name)} font-bold tracking-tight text-white drop-shadow-lg`}>{view.name}</h1>
        <section className="pointer-events-auto w-[36rem] max-w-[90vw] rounded-2xl bg-white/95 p-6 shadow-2xl">
          <QuestionLine view={view} />
          <AnswerLine view={view} />
          <Points view={view} />
          <div className="mt-6 flex gap-3">
            <button ref={gotIt} type="button" onClick={() => page.leave()}
              className="rounded-lg bg-slate-900 px-4 py-2 text-sm font-semibold text-white">
              Got it <kbd className="ml-1 rounded bg-white/20 px-1.5 text-xs">esc</kbd>
            </button>
            <button type="button" onClick={() => page.openApp()}
              className="rounded-lg bg-slate-100 px-4 py-2 text-sm font-semibold text-slate-800">
              Open app
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}
