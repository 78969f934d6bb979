import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { Clock } from "../shared/clock";
import { Highlighted } from "../shared/lecture/Highlighted";
import { stamp } from "../shared/lecture/stamp";
import type { LectureState } from "../shared/lecture/state";
import { pointMark, pointsView, wideAnswers, type Discussion, type PointsView } from "./discussion";
import { useMoreBelow } from "./useMoreBelow";
import "./island.css";

// The wide discussion view: the cue or the newest answers on the left, the points on the right.
export function WideView({ s, discussion, clock, cue }: { s: LectureState; discussion: Discussion; clock: Clock; cue: ReactNode | null }) {
  const answers = wideAnswers(s);
  const scroller = useRef<HTMLDivElement>(null);
  const more = useMoreBelow(scroller);
  return (
    <div ref={scroller} data-view="wide" data-more={more || undefined} tabIndex={more ? 0 : undefined}
      className="grid max-h-[360px] grid-cols-2 gap-2 overflow-y-auto">
      <section aria-label="Answers" className="flex flex-col gap-2">
        {cue ?? (
          <div className="rounded-xl bg-white p-3 text-sm">
            <p className="text-xs font-semibold text-slate-500">Answers</p>
            {answers.length === 0 ? (
              <p className="mt-1 text-slate-500">Answers come as questions do</p>
            ) : (
              <ol className="mt-1 space-y-2">
                {answers.map((a) => (
                  <li key={a.id} className="vl-enter">
                    <p className="text-xs text-slate-500">{a.question} <span className="text-slate-400">{stamp(a.atMs)}</span></p>
                    <p className="font-semibold text-slate-900"><Highlighted text={a.answer} keyText={a.key} /></p>
                  </li>
                ))}
              </ol>
            )}
          </div>
        )}
      </section>
      <Points view={pointsView(s)} discussion={discussion} clock={clock} />
    </div>
  );
}

const LEAVE_MS = 200;

function Points({ view, discussion, clock }: { view: PointsView; discussion: Discussion; clock: Clock }) {
  const d = useStore(discussion.store);
  const topic = view.kind === "waiting" ? null : view.topic;
  // The old topic's list stays for its leaving animation while the new one enters.
  const [leaving, setLeaving] = useState<PointsView | null>(null);
  const shown = useRef({ topic, view });
  const before = shown.current;
  shown.current = { topic, view };
  const changed = useRef<PointsView | null>(null);
  if (before.topic !== topic) changed.current = before.view;
  useEffect(() => {
    const old = changed.current;
    changed.current = null;
    if (!old) return;
    setLeaving(old);
    return clock.schedule(() => setLeaving(null), LEAVE_MS);
  }, [topic, clock]);
  return (
    <section aria-label="Points" className="relative rounded-xl bg-white p-3 text-sm">
      {leaving ? (
        <div aria-hidden="true" className="vl-leave pointer-events-none absolute inset-3">
          <PointList view={leaving} open={null} onTap={() => undefined} />
        </div>
      ) : null}
      <div key={topic ?? ""} className="vl-enter">
        <PointList view={view} open={d.point} onTap={(id) => discussion.tapPoint(id)} />
      </div>
    </section>
  );
}

function PointList({ view, open, onTap }: { view: PointsView; open: string | null; onTap: (id: string) => void }) {
  if (view.kind === "waiting") {
    return (
      <>
        <p className="text-xs font-semibold text-slate-500">Points</p>
        <p className="mt-1 text-slate-500">Points come as the class gets going</p>
      </>
    );
  }
  if (view.kind === "quiet") {
    return (
      <>
        <p className="text-xs font-semibold text-slate-500">Points</p>
        <p className="mt-1 text-slate-600">On: {view.topic}</p>
        <p className="text-slate-500">Nothing worth adding yet</p>
      </>
    );
  }
  return (
    <>
      <p className="text-xs font-semibold text-slate-500">Points <span className="font-normal text-slate-700">{view.topic}</span></p>
      <ul className="mt-1 space-y-1">
        {view.items.map((p) => {
          const isOpen = open === p.id;
          const nudged = p.id === view.nudge && p.state === "open";
          const row = (
            <>
              <span aria-hidden="true" className="w-3 shrink-0 text-center font-semibold text-slate-500">{pointMark(p)}</span>
              <span className={p.state === "said" ? "text-slate-400" : "text-slate-800"}>{p.text}</span>
            </>
          );
          return (
            <li key={p.id} data-state={p.state} className={`rounded-lg px-1 ${nudged ? "bg-amber-100" : ""}`}>
              {p.state === "said" ? (
                <p className="flex gap-1.5">{row}</p>
              ) : (
                <button type="button" aria-expanded={isOpen} className="flex w-full gap-1.5 text-left" onClick={() => onTap(p.id)}>{row}</button>
              )}
              {isOpen ? <p className="vl-enter pl-[18px] text-slate-600">{p.say}</p> : null}
            </li>
          );
        })}
      </ul>
    </>
  );
}
