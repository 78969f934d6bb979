import { useEffect, useMemo, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useApp, useModel } from "../app/context";
import type { ReviewTarget } from "../app/navigation";
import { AskPane } from "./AskPane";
import { Eyebrow } from "./bits";
import { ChatList } from "../../shared/chat";
import { copiedTranscript, handedOverBody, shownTitle, useDerived } from "./derived";
import { AppMark, HandOff } from "./HandOff";
import type { ReviewModels } from "./models";
import { NotesList, NotesPane } from "./NotesPane";
import { SlidesList, SlidesPane } from "./SlidesPane";
import type { ReviewState, ReviewView } from "./state";
import { TranscriptList, TranscriptPane } from "./TranscriptPane";
import { Unavailable } from "./Unavailable";
import { appInUse, type YourAiState } from "./your-ai/model";
import { appOf } from "./your-ai/apps";

const views: ReviewView[] = ["ask", "notes", "slides", "transcript"];

function statusLine(s: ReviewState): string {
  if (s.status === "unavailable") return s.failure?.reason === "offline" ? "Saved. You’re offline." : "Saved. It didn’t load.";
  if (s.status === "ready") return `${s.day} · ${s.minutes} min`;
  return "Loading the transcript…";
}

function tabName(view: ReviewView, y: YourAiState): ReactNode {
  if (view !== "ask") return { notes: "Notes", slides: "Slides", transcript: "Transcript" }[view];
  if (y.velmora) return "Ask";
  const known = y.app !== null || y.connected.length > 0;
  return (
    <span className="inline-flex items-center gap-2">
      <AppMark app={known ? appInUse(y) : null} size="h-5 w-5" />
      {known ? appOf(appInUse(y)).name : "Your AI"}
    </span>
  );
}

// The review of one lecture: the sidebar with its tabs and the list of the open tab, and the tab
// itself beside it.
export function ReviewScreen({ target, models }: { target: ReviewTarget; models: ReviewModels }) {
  const ctx = useApp();
  const { review, yourAi, chat } = models;
  const s = useModel(review.store);
  const y = useModel(yourAi.store);
  const c = useModel(chat.store);
  const d = useDerived(s);
  const name = useModel(ctx.identity.store).name;
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    review.open({
      lectureId: target.lectureId,
      title: target.title,
      ...(target.cards ? { cards: target.cards } : {}),
      ...(target.part ? { part: target.part } : {}),
      ...(target.anchorMs !== undefined ? { anchorMs: target.anchorMs } : {}),
      ...(target.ended ? { ended: true } : {}),
    });
  }, [review, target]);

  useEffect(() => {
    void yourAi.load();
    const offs = [
      ctx.comeBack(() => review.comeBack()),
      // The hand-off marks last until the student comes back to the window.
      ctx.refocus(() => {
        yourAi.settle();
        void yourAi.load();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [ctx, review, yourAi]);

  const settingsTab = useModel(ctx.app.store).settingsTab;
  useEffect(() => {
    if (settingsTab === null) ctx.usage?.show({ screen: "review", tab: s.view, layout: null });
  }, [ctx.usage, s.view, settingsTab]);

  const loaded = s.status === "ready";
  const texts = () => ({ title: s.title, date: s.date, id: s.lectureId ?? "", body: handedOverBody(s, d) });
  const copy = () => void yourAi.copyTranscript(copiedTranscript(s, d));
  const check = () => {
    ctx.usage?.tap("check_yourself");
    review.openCheck();
  };

  const counts: Record<ReviewView, string | null> = useMemo(
    () => ({
      ask: y.velmora ? String(c.chats.length) : null,
      notes: s.notesStatus === "ready" && s.notes ? String(s.notes.ideas.length) : null,
      slides: s.slides.status === "ready" ? String(s.slides.items.length) : null,
      transcript: loaded ? `${s.minutes} min` : null,
    }),
    [y.velmora, c.chats.length, s.notesStatus, s.notes, s.slides, loaded, s.minutes],
  );

  const onKey = (e: KeyboardEvent, i: number) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (i + step + views.length) % views.length;
    review.setView(views[next]!);
    tabs.current[next]?.focus();
  };

  let pane: ReactNode;
  if (s.status === "unavailable") pane = <Unavailable s={s} review={review} />;
  else if (s.view === "ask")
    pane = y.velmora ? (
      <AskPane s={s} d={d} review={review} chat={chat} yourAi={yourAi} />
    ) : (
      <HandOff s={s} yourAi={yourAi} os={ctx.platform.os} texts={texts} transcript={() => copiedTranscript(s, d)} />
    );
  else if (s.view === "notes") pane = <NotesPane s={s} d={d} review={review} onCheck={check} />;
  // The slides and the transcript wait for the lecture.
  else if (!loaded) pane = null;
  else if (s.view === "slides") pane = <SlidesPane s={s} review={review} />;
  else pane = <TranscriptPane s={s} d={d} review={review} />;

  let list: ReactNode = null;
  if (s.view === "ask" && y.velmora)
    list = <ChatList chat={chat} now={ctx.clock.now()} onNew={() => ctx.usage?.tap("new_chat")} onOpen={() => ctx.usage?.tap("chat_reopen")} />;
  else if (s.view === "notes") list = <NotesList s={s} d={d} review={review} onCheck={check} />;
  else if (loaded && s.view === "slides") list = <SlidesList s={s} review={review} />;
  else if (loaded && s.view === "transcript") list = <TranscriptList s={s} d={d} review={review} copied={y.transcript} onCopy={copy} />;

  const title = shownTitle(s);
  return (
    <div className="flex h-screen bg-slate-50 font-sans text-slate-900">
      <aside className="flex w-72 shrink-0 flex-col gap-5 overflow-y-auto border-r border-slate-200 bg-slate-100/70 p-5">
        <button type="button" className="self-start text-sm font-semibold text-slate-600 hover:text-slate-900" onClick={() => ctx.onScreen("class", s.classId ?? target.classId)}>
          ‹ {s.title || "Your class"}
        </button>
        <div>
          <h1 className="text-xl font-bold leading-tight">{title}</h1>
          <p className="mt-1 text-sm text-slate-500">{statusLine(s)}</p>
        </div>
        <div>
          <Eyebrow>This lecture</Eyebrow>
          <div role="tablist" aria-orientation="vertical" aria-label="This lecture" className="mt-2 flex flex-col gap-0.5">
            {views.map((v, i) => (
              <button
                key={v}
                ref={(el) => {
                  tabs.current[i] = el;
                }}
                type="button"
                role="tab"
                id={`review-tab-${v}`}
                aria-selected={s.view === v}
                aria-controls="review-pane"
                tabIndex={s.view === v ? 0 : -1}
                onKeyDown={(e) => onKey(e, i)}
                onClick={() => review.setView(v)}
                className={`flex items-center justify-between rounded-xl px-3 py-2 text-left text-sm font-semibold ${s.view === v ? "bg-white text-slate-900 shadow-sm" : "text-slate-600 hover:bg-white/60"}`}
              >
                {tabName(v, y)}
                {counts[v] !== null && <span className="text-xs font-normal text-slate-400">{counts[v]}</span>}
              </button>
            ))}
          </div>
        </div>
        <div className="flex-1">{list}</div>
        <nav aria-label="Main navigation" className="flex items-center gap-1 border-t border-slate-200 pt-4 text-sm">
          {(["home", "classes", "settings"] as const).map((n) => (
            <button key={n} type="button" className="rounded-full px-3 py-1.5 font-semibold text-slate-600 hover:bg-white" onClick={() => ctx.onScreen(n)}>
              {{ home: "Home", classes: "Classes", settings: "Settings" }[n]}
            </button>
          ))}
          {name && (
            <span aria-hidden="true" className="ml-auto inline-flex h-8 w-8 items-center justify-center rounded-full bg-indigo-600 font-bold text-white">
              {name.slice(0, 1).toUpperCase()}
            </span>
          )}
        </nav>
      </aside>
      <main id="review-pane" role="tabpanel" aria-labelledby={`review-tab-${s.view}`} className="flex-1 overflow-y-auto px-8 py-6">
        {pane}
      </main>
    </div>
  );
}
