import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, ChatEvent } from "../api";
import { historyOf, savedTurns } from "./saved";
import { initialChatState, type ChatState, type ChatTurn } from "./state";

export type ChatApi = Pick<ApiClient, "chat" | "listChats" | "getChat">;

export interface ChatModelOptions {
  // A fresh chat id; the platform's random UUID unless a test gives its own.
  newId?: () => string;
}

const blank = (): Pick<ChatTurn, "citationsMs" | "inventedMs" | "web" | "sources"> =>
  ({ citationsMs: [], inventedMs: [], web: false, sources: [] });

// The lecture chat shared by the review and the live view: the chats of one lecture, the turns of
// the current chat, and one question answered at a time. Every answer writes only to its own turn,
// so the events of an aborted or replaced chat never land in another one.
export class ChatModel {
  readonly store: StoreApi<ChatState> = createStore<ChatState>(() => initialChatState);

  private readonly newId: () => string;
  private counter = 0;
  private answer: AbortController | null = null;
  // Raised whenever the current chat changes, so that late work can tell it is stale.
  private generation = 0;
  private listRequests = 0;
  // The saved chat being loaded into the current one, until it has come (or failed).
  private loading: Promise<void> | null = null;

  constructor(
    private readonly api: ChatApi,
    options: ChatModelOptions = {},
  ) {
    this.newId = options.newId ?? (() => crypto.randomUUID());
  }

  private get state(): ChatState {
    return this.store.getState();
  }

  private set(patch: Partial<ChatState>): void {
    this.store.setState({ ...this.state, ...patch }, true);
  }

  private switchChat(patch: Partial<ChatState>): void {
    this.answer?.abort();
    this.answer = null;
    this.generation++;
    this.loading = null;
    this.set({ turns: [], busy: false, ...patch });
  }

  open(lectureId: string): void {
    if (this.state.lectureId === lectureId) return;
    this.switchChat({ lectureId, chatId: this.newId(), chats: [], draft: "" });
    this.loadList();
  }

  newChat(): void {
    this.switchChat({ chatId: this.newId(), draft: "" });
  }

  openChat(chatId: string): void {
    if (this.state.chatId === chatId) return;
    this.switchChat({ chatId });
    const generation = this.generation;
    // A question asked meanwhile stays: the saved turns go before it.
    const loading = this.api.getChat(chatId).then(
      ({ chat }) => {
        if (this.generation === generation) this.set({ turns: [...savedTurns(chat), ...this.state.turns] });
      },
      () => undefined,
    );
    this.loading = loading;
    void loading.then(() => {
      if (this.loading === loading) this.loading = null;
    });
  }

  setDraft(text: string): void {
    this.set({ draft: text });
  }

  // Asks the given text (a ready-made question, which leaves the draft alone), or else the draft.
  async ask(text?: string): Promise<void> {
    const { lectureId, chatId, busy, turns, draft } = this.state;
    const message = (text ?? draft).trim();
    if (lectureId === null || busy || message === "") return;
    this.counter += 2;
    const answerId = String(this.counter);
    const question: ChatTurn = { ...blank(), id: `${answerId}q`, role: "student", text: message, status: "done" };
    const answer: ChatTurn = { ...blank(), id: answerId, role: "assistant", text: "", status: "streaming" };
    this.set({ turns: [...turns, question, answer], busy: true, ...(text === undefined ? { draft: "" } : {}) });
    const controller = new AbortController();
    this.answer = controller;
    const generation = this.generation;
    // Asked while a saved chat loads: sent once its turns are in, with them as the history.
    if (this.loading) {
      await this.loading;
      if (this.generation !== generation) return;
    }
    const history = historyOf(this.state.turns.filter((t) => t.id !== question.id && t.id !== answerId));
    try {
      await this.api.chat(
        { lecture_id: lectureId, chat_id: chatId, message, history },
        (event) => this.apply(answerId, event),
        controller.signal,
      );
    } catch {
      this.patch(answerId, (t) => ({ ...t, status: "failed" }));
    }
    this.patch(answerId, (t) => (t.status === "streaming" ? { ...t, status: "failed" } : t));
    if (this.answer === controller) this.answer = null;
    if (this.generation === generation) this.set({ busy: false });
    this.loadList();
  }

  // Asks a failed question again, in place of the failed pair.
  async retry(): Promise<void> {
    const { busy, turns } = this.state;
    const failed = turns.at(-1);
    const question = turns.at(-2);
    if (busy || failed?.status !== "failed" || question?.role !== "student") return;
    this.set({ turns: turns.slice(0, -2) });
    await this.ask(question.text);
  }

  private apply(answerId: string, event: ChatEvent): void {
    this.patch(answerId, (t) => {
      if (event.type === "delta") return { ...t, text: t.text + event.text };
      if (event.type === "error") return { ...t, status: "failed" };
      return { ...t, status: "done", citationsMs: event.citations_ms, inventedMs: event.invented_ms, sources: event.sources };
    });
  }

  private patch(id: string, change: (turn: ChatTurn) => ChatTurn): void {
    const turns = this.state.turns;
    const index = turns.findIndex((t) => t.id === id);
    if (index < 0) return;
    const changed = change(turns[index]!);
    if (changed === turns[index]) return;
    this.set({ turns: turns.map((t, i) => (i === index ? changed : t)) });
  }

  private loadList(): void {
    const lectureId = this.state.lectureId;
    if (lectureId === null) return;
    const request = ++this.listRequests;
    this.api.listChats(lectureId).then(
      ({ chats }) => {
        if (request === this.listRequests && this.state.lectureId === lectureId) this.set({ chats });
      },
      () => undefined,
    );
  }
}
