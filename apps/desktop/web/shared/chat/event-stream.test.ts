import { describe, expect, it } from "vitest";
import { readChatEvents } from "./event-stream";
import type { ChatEvent } from "../api";

const bytes = (text: string) => new TextEncoder().encode(text);

// A body delivering exactly these chunks, then closing (or stalling, when asked to).
function body(chunks: (string | Uint8Array)[], stall = false): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === "string" ? bytes(c) : c);
      if (!stall) controller.close();
    },
  });
}

async function read(chunks: (string | Uint8Array)[]): Promise<ChatEvent[]> {
  const events: ChatEvent[] = [];
  await readChatEvents(body(chunks), (e) => events.push(e));
  return events;
}

const delta = (text: string) => `data: ${JSON.stringify({ type: "delta", text })}\n\n`;
const done = 'data: {"type":"done","citations_ms":[754000],"invented_ms":[]}\n\n';
const failed: ChatEvent = { type: "error", reason: "failed" };
const finished: ChatEvent = { type: "done", citations_ms: [754000], invented_ms: [], sources: [], held_back: [] };
const d = (text: string): ChatEvent => ({ type: "delta", text });

// "é" is two bytes and "😀" four: both are cut between their bytes below.
const e = bytes(delta("café"));
const smile = bytes(delta("😀!"));
const smileAt = smile.indexOf(0xf0);

describe("the chat answer's event stream", () => {
  it.each<[string, (string | Uint8Array)[], ChatEvent[]]>([
    ["deltas, then done", [delta("Eigen"), delta("values."), done], [d("Eigen"), d("values."), finished]],
    ["two events in one chunk", [delta("a") + delta("b"), done], [d("a"), d("b"), finished]],
    ["a line end split between \\r and \\n",
      ['data: {"type":"delta",\r', '\ndata: "text":"a"}\r\n\r\n', done], [d("a"), finished]],
    ["CR alone as the line end", ['data: {"type":"delta","text":"a"}\r\r', done.replaceAll("\n", "\r")], [d("a"), finished]],
    ["JSON split across chunks", ['data: {"type":"del', 'ta","te', 'xt":"ab"}\n', "\n", done], [d("ab"), finished]],
    ["a two-byte character split", [e.slice(0, e.length - 6), e.slice(e.length - 6), done], [d("café"), finished]],
    ["a four-byte character split", [smile.slice(0, smileAt + 2), smile.slice(smileAt + 2), done], [d("😀!"), finished]],
    ["comments, other fields and an event name", [": ping\n\nevent: answer\nid: 7\nretry: 10\n" + delta("a"), done],
      [d("a"), finished]],
    ["data over several lines, one leading space taken", ['data:{"type":"delta",\ndata:  "text":"a"}\n\n', done],
      [d("a"), finished]],
    ["an event without data lines", ["event: delta\n\n", done], [finished]],
    ["no final blank line", [delta("a"), done.trimEnd()], [d("a")]],
    ["no done", [delta("a")], [d("a")]],
    ["an unknown type stops the reading", [delta("a"), 'data: {"type":"thinking"}\n\n', delta("b"), done], [d("a"), failed]],
    ["data that is not JSON", ["data: hello\n\n", done], [failed]],
    ["a malformed done", ['data: {"type":"done","citations_ms":[-1],"invented_ms":[]}\n\n'], [failed]],
    ["nothing after an error", ['data: {"type":"error","reason":"no_transcript"}\n\n', done],
      [{ type: "error", reason: "no_transcript" }]],
    ["nothing after done", [done, delta("late")], [finished]],
    ["done with sources",
      ['data: {"type":"done","citations_ms":[],"invented_ms":[5],"sources":[{"url":"https://a.org","title":"A"}],"held_back":["search"]}\n\n'],
      [{ type: "done", citations_ms: [], invented_ms: [5], sources: [{ url: "https://a.org", title: "A" }], held_back: ["search"] }]],
  ])("%s", async (_, chunks, events) => {
    expect(await read(chunks)).toEqual(events);
  });

  it("gives one failure for an answer without a body", async () => {
    const events: ChatEvent[] = [];
    await readChatEvents(null, (e) => events.push(e));
    expect(events).toEqual([failed]);
  });

  it("gives the same events for any cut of the same bytes", async () => {
    const lines = `: ping\n\n${delta("Día 😀 ")}data: {"type":"delta",\ndata: "text":"$$x^2$$"}\n\n${done}`;
    const whole = bytes(lines.replaceAll("\n", "\r\n"));
    const expected = await read([whole]);
    for (let cut = 1; cut < whole.length; cut++) {
      expect(await read([whole.slice(0, cut), whole.slice(cut)])).toEqual(expected);
    }
    expect(expected).toEqual([d("Día 😀 "), d("$$x^2$$"), finished]);
  });

  it("stops a stalled answer when its signal aborts", async () => {
    const controller = new AbortController();
    const events: ChatEvent[] = [];
    const reading = readChatEvents(body([delta("a")], true), (e) => events.push(e), controller.signal);
    await new Promise((r) => setTimeout(r, 0));
    controller.abort(new DOMException("switched chats", "AbortError"));
    await expect(reading).rejects.toThrow("switched chats");
    expect(events).toEqual([d("a")]);
  });
});
