import { describe, expect, it } from "vitest";
import { serverMessageSchema } from "./schemas";

const source = (url: string, extra: Record<string, unknown> = {}) => ({
  type: "card", trigger: "name", at_ms: 0, concept: "", context: "", fragments: [], source: { url, title: "t", ...extra },
});

describe("server message schemas", () => {
  it.each([
    ["a limit answer to help", { type: "assist_empty", reason: "limit" }],
    ["a weekly limit answer to a catch-up", { type: "catch_up_empty", window_min: 10, reason: "week_limit" }],
    ["a mode switch for used hours", { type: "mode", mode: "lecture", reason: "hours_used", discussion_left_s: 0 }],
    ["a timeline time beyond 2^53", { type: "ack", at_ms: 18446744073709551615 }],
    ["an empty segment id and speaker", { type: "tokens", tokens: [{ text: "", start_ms: 0, end_ms: 0, is_final: true, segment_id: "", speaker: "" }] }],
    ["a deck id of 200 characters and week 0", { type: "slides", picked_by: null, decks: [{ id: "d".repeat(200), title: "", module: null,
      kind: "pdf", pages: null, readable: false, source: "canvas", url: null, week: 0 }] }],
    ["a link in capitals with control characters", source("HTTPS://a\u0001b")],
    ["an icon with padding", source("http://x", { icon: "data:image/png;base64,AAAA==" })],
    ["a NUL in a session id", { type: "state", role: "listener", session_id: "a\u0000b", timeline_offset_ms: 0 }],
  ])("accepts %s", (_, message) => {
    expect(serverMessageSchema.safeParse(message).success).toBe(true);
  });

  it.each([
    ["an optional field as null", { type: "answer", at_ms: 1, state: "done", words: null }],
    ["a fractional time", { type: "ack", at_ms: 1.5 }],
    ["a negative time", { type: "card_withdrawn", at_ms: -1 }],
    ["a window of 3 minutes", { type: "catch_up_empty", window_min: 3, reason: "no_answer" }],
    ["a link with a space", source("https://a b")],
    ["a link with a non-breaking space", source("https://a\u00a0b")],
    ["a link without a host", source("https://")],
    ["a link of another scheme", source("ftp://a")],
    ["an icon of another type", source("https://a", { icon: "data:image/gif;base64,AAAA" })],
    ["an icon of padding alone", source("https://a", { icon: "data:image/png;base64,==" })],
    ["a fourth suggestion", { type: "suggest_result", from_ms: 0, to_ms: 0, questions: [1, 2, 3, 4].map(() => ({ text: "q", anchor_ms: 0 })) }],
    ["a topic of 61 characters", { type: "points", topic: "t".repeat(61), items: [], nudge: null, at_ms: 0 }],
    ["an empty switch list", { type: "slides", decks: [], picked_by: "guess", switched_from: [] }],
    ["slide 0", { type: "slide_now", deck_id: "d", n: 0, title: null }],
    ["a roster entry without a role", { type: "roster", roster: { S1: { name: null } } }],
  ])("refuses %s", (_, message) => {
    expect(serverMessageSchema.safeParse(message).success).toBe(false);
  });

  it("refuses a catch-up that says nothing, with its own text", () => {
    const read = serverMessageSchema.safeParse({ type: "catch_up_result", window_min: 2, from_ms: 0, to_ms: 1, now: null, bullets: [], alerts: [] });
    expect(read.error?.issues[0]?.message).toBe("a catch-up says where the class is or what it covered");
  });

  it("drops only the bad entry of a token or deck list", () => {
    const read = serverMessageSchema.parse({ type: "tokens", tokens: [{ text: "a", start_ms: 0, end_ms: 1, is_final: true }, { text: "b" }] });
    expect(read.type === "tokens" && read.tokens.map((t) => t.text)).toEqual(["a"]);
  });

  it("keeps a roster speaker named like an object's own members", () => {
    const read = serverMessageSchema.parse(JSON.parse('{"type":"roster","roster":{"__proto__":{"role":"student","name":"A"}}}'));
    expect(read.type === "roster" && [...read.roster.keys()]).toEqual(["__proto__"]);
  });
});
