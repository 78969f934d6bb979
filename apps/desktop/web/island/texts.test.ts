import { describe, expect, it } from "vitest";
import { highlight } from "../shared/lecture/highlight";
import type { Card } from "../shared/lecture/schemas";
import { initialLectureState } from "../shared/lecture/state";
import { assistNote, cardIntro, lastWords, mainLine, sourceHost, toolNote } from "./texts";

const base: Card = { trigger: "name", at_ms: 0, concept: "", context: "", fragments: [] };

describe("island texts", () => {
  it.each([
    ["a name card with nothing yet", base, null, "No question yet"],
    ["a name card on a topic", { ...base, concept: "Entropy" }, null, "No question yet. They’re on:"],
    ["a thinking name card with heard words", { ...base, lookup: "thinking" as const }, "Ana, what is it", "“Ana, what is it…”"],
    ["a question", { ...base, trigger: "question" as const, context: " Why? " }, null, "“Why?”"],
    ["help without a question", { ...base, trigger: "assist" as const }, null, "No question just now. They’re on:"],
    ["help with an answer", { ...base, trigger: "assist" as const, answer: "Say this" }, null, "No question just now. You could say:"],
    ["a question with nothing", { ...base, trigger: "question" as const }, null, null],
  ])("intro for %s", (_, card, heard, expected) => expect(cardIntro(card, heard)).toBe(expected));

  it.each([
    [{ ...base, answer: "A", lookup: "searching" as const }, { text: "A", mark: null }],
    [{ ...base, lookup: "not_found" as const }, { text: "Nothing found on the web", mark: "globe" }],
    [{ ...base, lookup: "thinking" as const }, { text: "Thinking…", mark: "sparkle" }],
    [{ ...base, context: "Why?" }, { text: "Why?", mark: null }],
  ])("main line %#", (card, expected) => expect(mainLine(card)).toEqual(expected));

  it.each([
    ["https://www.example.org/a", "example.org"],
    ["HTTPS://Docs.Example.org", "docs.example.org"],
    ["https://[", null],
    ["http://a b", null],
  ])("the host of %s", (url, host) => expect(sourceHost(url)).toBe(host));

  it.each([
    ["Entropy is (not) [x]", "(NOT)", ["Entropy is ", "(not)", " [x]"]],
    ["abc", "", null],
    ["abc", "d", null],
    ["İstanbul is far", "far", ["İstanbul is ", "far", ""]],
  ])("highlights %j at %j", (text, key, parts) => expect(highlight(text, key)).toEqual(parts));

  it("names the limits the service may answer with", () => {
    expect(assistNote("limit")).toBe("You reached the limit for now");
    expect(toolNote("catch_up", "week_limit")).toBe("You reached this week’s limit");
    expect(toolNote("suggest", "no_answer")).toBe("Nothing to ask yet");
  });

  it.each([
    [{ status: "recording" as const, lost: "microphone" as const, degraded: true }, "Lost the microphone. Reopening it…"],
    [{ status: "recording" as const, degraded: true }, "Reconnecting. Nothing is lost."],
    [{ status: "recording" as const }, "Listening. The lecture shows here."],
  ])("last words %#", (extra, text) => expect(lastWords({ ...initialLectureState, ...extra })).toMatchObject({ text }));
});
