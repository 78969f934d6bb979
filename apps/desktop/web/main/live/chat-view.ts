import { createStore, type StoreApi } from "zustand/vanilla";
import type { ChatModel, ChatState } from "../../shared/chat";
import type { Cancel, Clock } from "../../shared/clock";

// The lecture chat as the live view draws it. While an answer streams (busy before and after, only
// the turns changing) the view takes the chat's changes at most once per 250 ms, so a fast stream
// does not redraw the thread beside the transcript on every piece; any other change is taken at
// once, with the newest turns.

export const CHAT_REDRAW_MS = 250;

export type ChatSurface = Pick<ChatModel, "ask" | "retry" | "setDraft" | "newChat"> & { store: StoreApi<ChatState> };

const onlyTurns = (a: ChatState, b: ChatState) =>
  a.busy && b.busy && a.turns !== b.turns &&
  a.lectureId === b.lectureId && a.chatId === b.chatId && a.chats === b.chats && a.draft === b.draft;

export class ChatView implements ChatSurface {
  readonly store: StoreApi<ChatState>;
  private planned: Cancel | null = null;
  private lastTaken = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly chat: ChatModel,
    private readonly clock: Clock,
  ) {
    this.store = createStore<ChatState>(() => chat.store.getState());
  }

  // Follows the chat until the returned function is called.
  follow(): () => void {
    this.take();
    const off = this.chat.store.subscribe((next, before) => {
      if (!onlyTurns(before, next)) return this.take();
      if (this.planned) return; // the planned take reads the newest state
      const wait = this.lastTaken + CHAT_REDRAW_MS - this.clock.now();
      if (wait <= 0) this.take();
      else this.planned = this.clock.schedule(() => this.take(), wait);
    });
    return () => {
      off();
      this.planned?.();
      this.planned = null;
    };
  }

  private take(): void {
    this.planned?.();
    this.planned = null;
    this.lastTaken = this.clock.now();
    const state = this.chat.store.getState();
    if (state !== this.store.getState()) this.store.setState(state, true);
  }

  ask(text?: string): Promise<void> {
    return this.chat.ask(text);
  }
  retry(): Promise<void> {
    return this.chat.retry();
  }
  setDraft(text: string): void {
    this.chat.setDraft(text);
  }
  newChat(): void {
    this.chat.newChat();
  }
}
