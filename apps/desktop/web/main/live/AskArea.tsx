import { memo, type Ref } from "react";
import { useStore } from "zustand";
import { ChatThread, QuestionBox } from "../../shared/chat";
import type { MainLayout } from "../../shared/platform/records";
import { Figure } from "../../island/Figure";
import type { ChatSurface } from "./chat-view";
import type { ReadyQuestion } from "./lines";

export interface AskAreaProps {
  chat: ChatSurface;
  // The height the chat's share gives it, in px (null: its own).
  height: number | null;
  area?: Ref<HTMLElement>;
  layout: MainLayout;
  questions: ReadyQuestion[];
  discussion: boolean;
  onCite(ms: number): void;
  citedMs: number | null;
  onOpenLink(url: string): void;
  copy(text: string): Promise<void>;
}

// The live view's "Ask" area: the lecture chat, with the ready questions as rows before the first
// question (in the full window) and as chips beside the thread after it. Drawn again only when its
// props change, not with every change of the transcript above it.
export const AskArea = memo(function AskArea(props: AskAreaProps) {
  const { chat, layout, questions } = props;
  const turns = useStore(chat.store, (s) => s.turns.length);
  const busy = useStore(chat.store, (s) => s.busy);
  const ask = (q: ReadyQuestion) => void chat.ask(q.ask);
  const chips = questions.map((q) => (
    <button key={q.label} type="button" disabled={busy} title={q.fact} onClick={() => ask(q)}
      className="rounded-full bg-slate-100 px-3 py-1 text-xs font-semibold text-slate-700 hover:bg-slate-200 disabled:opacity-50">
      {q.label}
    </button>
  ));
  const sized = props.height === null ? undefined : { height: props.height };
  const welcome = (
    <div data-welcome className="flex flex-none items-center gap-2 text-sm font-semibold text-slate-700">
      <Figure mood="awake" flame={props.discussion} label="" />
      {props.discussion ? "Your turn to talk?" : "Stuck on something?"}
    </div>
  );

  if (turns > 0) {
    return (
      <section ref={props.area} aria-label="Ask" style={sized}
        className={`flex min-h-0 flex-col gap-2 border-t border-slate-200 p-3 ${sized ? "flex-none overflow-hidden" : "flex-1"}`}>
        <header className="flex items-center">
          <h2 className="text-sm font-semibold">Ask</h2>
          <button type="button" className="ml-auto text-xs font-semibold text-indigo-700 hover:underline" onClick={() => chat.newChat()}>New chat</button>
        </header>
        <ChatThread chat={chat} paced={false} onCite={props.onCite} citedMs={props.citedMs} onOpenLink={props.onOpenLink} copy={props.copy} />
        <QuestionBox chat={chat} chips={chips} />
      </section>
    );
  }
  return (
    <section ref={props.area} aria-label="Ask" style={sized}
      className={`flex flex-none flex-col gap-2 border-t border-slate-200 p-3 ${sized ? "justify-end overflow-hidden" : ""}`}>
      {welcome}
      {layout === "full" ? (
        <div className="flex gap-2">
          {questions.map((q) => (
            <button key={q.label} type="button" disabled={busy} onClick={() => ask(q)}
              className="flex flex-col rounded-xl bg-slate-100 px-3 py-2 text-left text-sm hover:bg-slate-200 disabled:opacity-50">
              <span className="font-semibold">{q.label}</span>
              <span className="text-xs text-slate-500">{q.fact}</span>
            </button>
          ))}
        </div>
      ) : null}
      <QuestionBox chat={chat} {...(layout === "full" ? {} : { chips })} />
    </section>
  );
});
