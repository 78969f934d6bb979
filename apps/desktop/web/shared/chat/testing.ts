import type { Chat, ChatEvent, ChatRequest, ChatSummary } from "../api";
import type { ChatApi } from "./model";

// A chat service for the model's tests: every question waits until the test answers it, and
// lists and saved chats resolve when the test says so.
export interface Asked {
  request: ChatRequest;
  signal: AbortSignal | undefined;
  send(...events: ChatEvent[]): void;
  // Ends the answer's stream, or fails it with `error`.
  end(error?: unknown): void;
}

interface Deferred<T> {
  id: string;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export class FakeChatApi implements ChatApi {
  readonly asked: Asked[] = [];
  readonly lists: Deferred<{ chats: ChatSummary[] }>[] = [];
  readonly chats: Deferred<{ chat: Chat }>[] = [];

  chat = (request: ChatRequest, onEvent: (event: ChatEvent) => void, signal?: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      let open = true;
      signal?.addEventListener("abort", () => reject(signal.reason));
      this.asked.push({
        request,
        signal,
        send: (...events) => {
          for (const e of events) if (open && !signal?.aborted) onEvent(e);
        },
        end: (error) => {
          open = false;
          if (error === undefined) resolve();
          else reject(error);
        },
      });
    });

  listChats = (lectureId: string) =>
    new Promise<{ chats: ChatSummary[] }>((resolve, reject) => this.lists.push({ id: lectureId, resolve, reject }));

  getChat = (chatId: string) =>
    new Promise<{ chat: Chat }>((resolve, reject) => this.chats.push({ id: chatId, resolve, reject }));
}

export const summary = (id: string, title = id): ChatSummary => ({ id, title, updated_at: "2026-03-04T10:00:00Z", turns: 2 });
