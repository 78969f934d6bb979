import { beforeEach, describe, expect, it } from "vitest";
import { settle } from "../clock";
import type { ChatEvent } from "../api";
import { ChatModel } from "./model";
import { FakeChatApi, summary } from "./testing";
import type { ChatTurn } from "./state";

let api: FakeChatApi;
let model: ChatModel;
let ids: number;

beforeEach(() => {
  api = new FakeChatApi();
  ids = 0;
  model = new ChatModel(api, { newId: () => `chat-${++ids}` });
});

const state = () => model.store.getState();
const brief = (t: ChatTurn) => [t.id, t.role, t.text, t.status];
const done = (citations: number[] = [], extra: Partial<Extract<ChatEvent, { type: "done" }>> = {}): ChatEvent => ({
  type: "done", citations_ms: citations, invented_ms: [], sources: [], held_back: [], ...extra,
});
const delta = (text: string): ChatEvent => ({ type: "delta", text });

describe("asking", () => {
  it("streams an answer into its turn, then reloads the list", async () => {
    model.open("lecture-1");
    model.setDraft("  What is an eigenvalue?  ");
    const asking = model.ask();
    expect(state()).toMatchObject({ busy: true, draft: "" });
    expect(state().turns.map(brief)).toEqual([
      ["2q", "student", "What is an eigenvalue?", "done"],
      ["2", "assistant", "", "streaming"],
    ]);
    const [asked] = api.asked;
    expect(asked!.request).toEqual({ lecture_id: "lecture-1", chat_id: "chat-1", message: "What is an eigenvalue?", history: [] });
    asked!.send(delta("A scaling "), delta("factor."));
    expect(state().turns[1]!.text).toBe("A scaling factor.");
    asked!.send(done([754_000], { invented_ms: [9_000] }));
    asked!.end();
    await asking;
    expect(state().busy).toBe(false);
    expect(state().turns[1]).toMatchObject({ status: "done", citationsMs: [754_000], inventedMs: [9_000] });
    expect(api.lists.map((l) => l.id)).toEqual(["lecture-1", "lecture-1"]);
  });

  it("leaves the draft alone for a question given as text, and refuses while busy, empty or without a lecture", async () => {
    void model.ask("Anything?");
    expect(api.asked).toHaveLength(0);
    model.open("lecture-1");
    model.setDraft("my own words");
    void model.ask("Catch me up");
    expect(state().draft).toBe("my own words");
    void model.ask("Second question");
    model.setDraft("   ");
    expect(api.asked).toHaveLength(1);
    api.asked[0]!.end();
    await settle();
    void model.ask();
    expect(api.asked).toHaveLength(1);
  });

  it("sends the last eight finished turns with text, each cut to 8000 units", async () => {
    model.open("lecture-1");
    for (let i = 0; i < 5; i++) {
      const asking = model.ask(`q${i}`);
      const asked = api.asked.at(-1)!;
      if (i === 2) asked.send(delta("x".repeat(7999) + "😀 tail"), done());
      else if (i === 3) asked.send({ type: "error", reason: "failed" });
      else asked.send(delta(`a${i}`), done());
      asked.end();
      await asking;
    }
    void model.ask("q5");
    const history = api.asked.at(-1)!.request.history;
    expect(history.map((h) => `${h.role}:${h.content.slice(0, 2)}`)).toEqual([
      "assistant:a0", "student:q1", "assistant:a1", "student:q2", "assistant:xx", "student:q3", "student:q4", "assistant:a4",
    ]);
    // The cut would have kept half of the emoji.
    expect(history[4]!.content).toHaveLength(7999);
  });
});

describe("failed answers", () => {
  it.each<[string, (asked: FakeChatApi["asked"][number]) => void]>([
    ["an error event", (a) => (a.send(delta("Half"), { type: "error", reason: "no_transcript" }), a.end())],
    ["a refusal of the service", (a) => a.end(new Error("/chat answered 429"))],
    ["a stream that ends before done", (a) => (a.send(delta("Half")), a.end())],
  ])("%s fails the answer, and a retry asks again in its place", async (_, fail) => {
    model.open("lecture-1");
    const asking = model.ask("Why?");
    fail(api.asked[0]!);
    await asking;
    expect(state()).toMatchObject({ busy: false });
    expect(state().turns.map((t) => t.status)).toEqual(["done", "failed"]);
    void model.retry();
    expect(state().turns.map(brief)).toEqual([["4q", "student", "Why?", "done"], ["4", "assistant", "", "streaming"]]);
    expect(api.asked[1]!.request.message).toBe("Why?");
  });

  it("retries only a failed answer after a question, and never while busy", async () => {
    model.open("lecture-1");
    const asking = model.ask("Why?");
    void model.retry();
    api.asked[0]!.send(done());
    api.asked[0]!.end();
    await asking;
    void model.retry();
    expect(api.asked).toHaveLength(1);
  });
});

describe("switching chats and lectures", () => {
  it("aborts the answer; its late events never reach the chat opened since, and busy is cleared", async () => {
    model.open("lecture-1");
    const asking = model.ask("Why?");
    const first = api.asked[0]!;
    model.openChat("saved-1");
    expect(first.signal!.aborted).toBe(true);
    expect(state()).toMatchObject({ chatId: "saved-1", turns: [], busy: false });
    first.send(delta("late"));
    await asking;
    expect(state().turns).toEqual([]);
    // Sent once the saved chat has loaded.
    void model.ask("In the saved chat");
    expect(api.asked).toHaveLength(1);
    api.chats[0]!.resolve({ chat: { id: "saved-1", title: "t", updated_at: "x", lecture_id: "lecture-1", turns: [] } });
    await settle();
    expect(api.asked[1]!.request.chat_id).toBe("saved-1");
  });

  it("keeps busy for a question asked after switching away and back", async () => {
    model.open("lecture-1");
    const firstChat = state().chatId;
    const first = model.ask("First");
    model.newChat();
    model.openChat(firstChat);
    void model.ask("Again");
    await first;
    expect(state().busy).toBe(true);
  });

  it("shows a saved chat only while it is still the current one", async () => {
    model.open("lecture-1");
    model.openChat("saved-1");
    model.openChat("saved-2");
    api.chats[0]!.resolve({ chat: { id: "saved-1", title: "t", updated_at: "x", lecture_id: "lecture-1", turns: [] } });
    api.chats[1]!.resolve({
      chat: {
        id: "saved-2", title: "t", updated_at: "x", lecture_id: "lecture-1",
        turns: [
          { role: "student", text: "Q", citations_ms: [], invented_ms: [], sources: [] },
          { role: "assistant", text: "A", citations_ms: [1000], invented_ms: [2000], sources: [{ url: "https://a.org", title: "A" }] },
          { role: "student", text: "Q2", citations_ms: [], invented_ms: [], sources: [] },
          { role: "assistant", text: "A2", citations_ms: [], invented_ms: [], sources: [] },
        ],
      },
    });
    await settle();
    expect(state().turns.map((t) => [t.id, t.status, t.web])).toEqual([
      ["saved-2:0", "done", true], ["saved-2:1", "done", true], ["saved-2:2", "done", false], ["saved-2:3", "done", false],
    ]);
    expect(state().turns[1]).toMatchObject({ citationsMs: [1000], inventedMs: [2000] });
  });

  it("takes a list only for the lecture shown, and only the newest one", async () => {
    model.open("lecture-1");
    model.open("lecture-2");
    api.lists[0]!.resolve({ chats: [summary("old")] });
    await settle();
    expect(state().chats).toEqual([]);
    api.lists[1]!.resolve({ chats: [summary("new")] });
    await settle();
    expect(state().chats.map((c) => c.id)).toEqual(["new"]);
    api.lists.length = 0;
    model.open("lecture-2");
    expect(api.lists).toHaveLength(0);
    expect(state().chatId).toBe("chat-2");
  });
});
