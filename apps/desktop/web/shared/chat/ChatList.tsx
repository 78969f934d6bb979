import { useStore } from "zustand";
import type { ChatModel } from "./model";
import { chatTimeLabel } from "./time-label";

export interface ChatListProps {
  chat: ChatModel;
  now: number;
  onNew?: () => void;
  onOpen?: (chatId: string) => void;
}

// The lecture's saved chats, newest as the service lists them.
export function ChatList({ chat, now, onNew, onOpen }: ChatListProps) {
  const chats = useStore(chat.store, (s) => s.chats);
  const current = useStore(chat.store, (s) => s.chatId);
  return (
    <section aria-labelledby="vl-chats" className="space-y-1">
      <div className="flex items-center justify-between px-2">
        <h3 id="vl-chats" className="text-xs font-semibold uppercase tracking-wide text-slate-500">Chats</h3>
        <button type="button" className="rounded-full px-2 py-0.5 text-sm font-medium text-slate-700 hover:bg-slate-100"
          onClick={() => {
            chat.newChat();
            onNew?.();
          }}>
          New
        </button>
      </div>
      {chats.length === 0 ? (
        <p className="px-2 text-sm text-slate-500">Your chats about this lecture stay here.</p>
      ) : (
        <ul className="space-y-0.5">
          {chats.map((c) => (
            <li key={c.id}>
              <button type="button" title={c.title} aria-current={c.id === current ? "true" : undefined}
                className="flex w-full items-baseline justify-between gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-slate-100 aria-[current]:bg-slate-200/70 aria-[current]:font-medium"
                onClick={() => {
                  // The chat already open is not opened again.
                  if (c.id === current) return;
                  chat.openChat(c.id);
                  onOpen?.(c.id);
                }}>
                <span className="truncate">{c.title}</span>
                <span className="shrink-0 text-xs text-slate-500">{chatTimeLabel(c.updated_at, now)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
