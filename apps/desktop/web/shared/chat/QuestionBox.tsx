import { useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useStore } from "zustand";
import type { ChatModel } from "./model";
import { QUESTION_MAX } from "./state";

export interface QuestionBoxProps {
  chat: Pick<ChatModel, "store" | "ask" | "setDraft">;
  placeholder?: string;
  // Ready-made questions the screen puts beside the field.
  chips?: ReactNode;
}

export function QuestionBox({ chat, placeholder = "Ask anything about this lecture", chips }: QuestionBoxProps) {
  const draft = useStore(chat.store, (s) => s.draft);
  const busy = useStore(chat.store, (s) => s.busy);
  const field = useRef<HTMLTextAreaElement>(null);
  const ready = !busy && draft.trim() !== "";

  const send = () => {
    if (ready) void chat.ask();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };
  // A press on the box around the field puts the caret at the end of the question.
  const onBoxDown = (e: MouseEvent<HTMLDivElement>) => {
    const input = field.current;
    if (!input || (e.target as HTMLElement).closest("textarea, button, a, input")) return;
    e.preventDefault();
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  };

  return (
    <div className="space-y-2">
      {chips ? <div className="flex flex-wrap gap-1.5">{chips}</div> : null}
      <div onMouseDown={onBoxDown}
        className="flex cursor-text items-end gap-2 rounded-2xl bg-white px-3 py-2 shadow-sm ring-1 ring-slate-200 focus-within:ring-2 focus-within:ring-slate-400">
        <textarea ref={field} rows={1} aria-label="Ask about this lecture" placeholder={placeholder} maxLength={QUESTION_MAX}
          value={draft} onChange={(e) => chat.setDraft(e.target.value)} onKeyDown={onKeyDown}
          className="max-h-40 min-h-[1.75rem] flex-1 resize-none bg-transparent py-0.5 text-[15px] leading-6 text-slate-900 outline-none placeholder:text-slate-400" />
        <button type="button" disabled={!ready} onClick={send}
          className="rounded-full bg-slate-900 px-3.5 py-1 text-sm font-semibold text-white disabled:bg-slate-200 disabled:text-slate-400">
          Ask
        </button>
      </div>
    </div>
  );
}
