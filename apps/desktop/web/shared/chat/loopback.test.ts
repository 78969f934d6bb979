import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { devToken, startStandIn, type StandIn } from "../../tests/support/standin/server";
import type { ChatStep } from "../../tests/support/standin/rest";
import { ApiClient } from "../api";
import { ChatModel } from "./model";

// The whole way of an answer: fetch, the event-stream reader and the model, against the stand-in
// service on loopback, which writes each scripted piece as it comes.

let service: StandIn;
let chat: ChatModel;
let ids = 0;

beforeAll(async () => {
  service = await startStandIn();
});
afterAll(() => service.close());
beforeEach(() => {
  service.rest.reset();
  service.clearFaults();
  const api = new ApiClient({ baseUrl: service.url, getToken: async () => devToken });
  chat = new ChatModel(api, { newId: () => `chat-${++ids}` });
  chat.open("lecture-eigenvalues");
});

const answer = () => chat.store.getState().turns.at(-1)!;
const event = (e: unknown): ChatStep => ({ event: e });
const delta = (text: string) => event({ type: "delta", text });
const done = event({ type: "done", citations_ms: [6500], invented_ms: [] });

describe("a chat answer over loopback", () => {
  it.each<[string, ChatStep[], { status: string; text: string; citationsMs?: number[] }]>([
    ["deltas, then done with citations", [delta("An eigen"), { pauseMs: 20 }, delta("vector."), { pauseMs: 20 }, done],
      { status: "done", text: "An eigenvector.", citationsMs: [6500] }],
    ["an error event", [delta("Half"), event({ type: "error", reason: "no_transcript" }), done], { status: "failed", text: "Half" }],
    ["an unknown event", [delta("Half"), event({ type: "thought" }), delta(" more"), done], { status: "failed", text: "Half" }],
    ["data that is not JSON", [{ raw: "data: {oops\n\n" }, done], { status: "failed", text: "" }],
    ["comments and CRLF line ends", [{ raw: ": ping\r\n\r\n" }, { raw: 'data: {"type":"delta","text":"a"}\r\n\r\n' }, done],
      { status: "done", text: "a" }],
    ["no final blank line", [delta("a"), { raw: 'data: {"type":"done","citations_ms":[],"invented_ms":[]}' }],
      { status: "failed", text: "a" }],
    ["no done", [delta("a"), { pauseMs: 10 }, delta("b")], { status: "failed", text: "ab" }],
  ])("%s", async (_, steps, expected) => {
    service.rest.scriptChat(steps);
    await chat.ask("What is an eigenvector?");
    expect(answer()).toMatchObject(expected);
    expect(chat.store.getState().busy).toBe(false);
  });

  it.each<[string, { status: number; body?: string }]>([
    ["204 without a body", { status: 204 }],
    ["a refusal with its code", { status: 429, body: '{"error":"too_many_questions"}' }],
  ])("%s fails the answer", async (_, fault) => {
    service.fault({ method: "POST", path: "/v1/chat" }, fault);
    await chat.ask("Why?");
    expect(answer().status).toBe("failed");
  });

  it("aborts a stalled answer when the student opens another chat", async () => {
    service.rest.scriptChat([delta("Thinking"), { stall: true }]);
    const asking = chat.ask("Why?");
    await expect.poll(() => answer().text).toBe("Thinking");
    chat.newChat();
    await asking;
    expect(chat.store.getState()).toMatchObject({ turns: [], busy: false });
  });

  it("keeps the chat: the list shows it and opening it brings its turns back", async () => {
    await chat.ask("What is an eigenvector?");
    expect(answer()).toMatchObject({ status: "done", citationsMs: [6500] });
    expect(answer().text).toContain("An eigenvector keeps its direction");
    expect(service.rest.state.asked.map((a) => [a.chat_id, a.message, a.history.length])).toEqual([
      ["chat-" + ids, "What is an eigenvector?", 0],
    ]);
    const saved = chat.store.getState().chatId;
    await expect.poll(() => chat.store.getState().chats.map((c) => c.id)).toEqual([saved]);
    chat.newChat();
    chat.openChat(saved);
    await expect.poll(() => chat.store.getState().turns.map((t) => t.id)).toEqual([`${saved}:0`, `${saved}:1`]);
  });
});
