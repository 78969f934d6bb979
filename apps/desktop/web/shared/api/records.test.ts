import { describe, expect, it } from "vitest";
import type { z } from "../zod";
import { firstClass, firstLecture, lectureCard } from "../../tests/support/standin/fixtures";
import { readServiceDate } from "./dates";
import * as R from "./records";
import { addresses, readBuildSettings } from "./settings";

const clone = <T>(v: T): T => structuredClone(v);
const klass = (change: (c: Record<string, unknown>) => void) => {
  const c = clone(firstClass) as unknown as Record<string, unknown>;
  change(c);
  return c;
};
const sched = (change: Record<string, unknown>) => klass((c) => Object.assign(c.schedule as object, change));
const followup = { id: "f", lecture_id: "l", class_id: "c", date: "2026-12-14", index: 0, text: "Read", anchor_ms: 0, completed: false };
const home = { followups: [], followups_has_more: false, latest: null };
const source = (s: Record<string, unknown>) => ({
  id: "chat", title: "t", updated_at: "x", lecture_id: "l",
  turns: [{ role: "assistant", text: "a", citations_ms: [], invented_ms: [], sources: [{ url: "https://a.org", title: "A", ...s }] }],
});

// Answers and what the client reads from them; an error text means the answer fails its check.
describe("answer records", () => {
  it.each<[string, z.ZodType, unknown, unknown]>([
    ["an unknown colour and tone and no schedule", R.classRecord,
      klass((c) => { c.color = "plaid"; c.tone = "sarcastic"; delete c.schedule; }),
      { color: "blue", tone: "natural", schedule: null }],
    ["an unknown symbol and mode", R.classRecord, klass((c) => { c.symbol = "yoga"; c.mode = 3; }), { symbol: "math", mode: "lecture" }],
    ["a NUL in an id", R.classRecord, klass((c) => { c.id = "a\0b"; }), "no NUL in an id"],
    ["a name with a NUL and a lone surrogate", R.classRecord, klass((c) => { c.name = " Op\0tics \ud800"; }), { name: "Optics \ufffd" }],
    ["a blank class name", R.classRecord, klass((c) => { c.name = " \0 "; }), "Too small"],
    ["an end equal to the start", R.classRecord, sched({ end: "09:00" }), "a class ends after it starts"],
    ["a day twice", R.classRecord, sched({ days: ["mon", "mon"] }), "each day once"],
    ["a semester that ends first", R.classRecord, sched({ semester_end: "2026-10-11" }), "the semester ends after it starts"],
    ["a zone that is no zone", R.classRecord, sched({ time_zone: "Mars/Olympus" }), "an IANA time zone"],
    ["a zone as an offset", R.classRecord, sched({ time_zone: "+01:00" }), "an IANA time zone"],
    ["an hour 24", R.classRecord, sched({ end: "24:00" }), "a time HH:MM"],
    ["no days", R.classRecord, sched({ days: [] }), "Too small"],
    ["51 follow-ups", R.home, { ...home, followups: Array(51).fill(followup) }, "Too big"],
    ["50 follow-ups and no list by class", R.home, { ...home, followups: Array(50).fill(followup) }, { latest_by_class: [] }],
    ["a lecture", R.lecture, firstLecture(), { id: "lecture-eigenvalues" }],
    ["a segment role nobody knows", R.lecture,
      { ...firstLecture(), segments: [{ ...firstLecture().segments[0], role: "ta" }] }, "Invalid option"],
    ["a lecture card", R.lectureCard, { ...lectureCard(firstLecture()), idea_count: undefined, title: undefined },
      { idea_count: null, title: null }],
    ["a javascript: source", R.chat, source({ url: "javascript:alert(1)" }), "an http or https address"],
    ["a source with white space", R.chat, source({ url: "https://a.org/x y" }), "an http or https address"],
    ["a capitalised source scheme", R.chat, source({ url: "HTTPS://a.org" }), { id: "chat" }],
    ["a JPEG icon", R.chat, source({ icon: "data:image/jpeg;base64,AAAA" }), "a PNG data address"],
    ["an icon given as null", R.chat, source({ icon: null }), "Invalid input"],
    ["a material id", R.materialAdded,
      { id: "own:0f8fad5b-d9cb-469f-a165-70867728950e", class_id: "c", class_name: "n", pages: 1, chars: 0 }, { pages: 1 }],
    ["a material id without its prefix", R.materialAdded,
      { id: "0f8fad5b-d9cb-469f-a165-70867728950e", class_id: "c", class_name: "n", pages: 1, chars: 0 }, "own: and a UUID"],
    ["a deck id of 161 characters", R.deck,
      { id: "d".repeat(161), title: "", module: null, kind: "pdf", pages: null, readable: true, source: "own", url: null }, "Too big"],
    ["a week 0", R.deck,
      { id: "d", title: "", module: null, kind: "pdf", pages: null, readable: true, source: "own", url: null, week: 0 }, "Too small"],
    ["an OAuth client id with a slash", R.connectedApps,
      { apps: [{ client_id: "a/b", name: "n", uri: null, logo_uri: null, granted_at: "2026-12-16T09:00:00Z" }] }, "an OAuth client id"],
    ["an agreement without an offset", R.terms,
      { current: "2026-10-12", agreed: { version: "2026-10-12", accepted_at: "2026-10-12T10:00:00", age_at_least: 13 } }, "Invalid"],
  ])("%s", (_, schema, value, expected) => {
    const result = schema.safeParse(value);
    if (typeof expected === "string") {
      expect(result.success).toBe(false);
      expect(result.error!.issues.map((i) => i.message).join(" | ")).toContain(expected);
    } else {
      expect(result.error?.issues).toBeUndefined();
      expect(result.data).toMatchObject(expected as object);
    }
  });
});

describe("build settings and addresses", () => {
  it.each([
    ["https://api.velmora.app", "https://api.velmora.app/v1", "wss://api.velmora.app/v1/session"],
    ["https://api.velmora.app/", "https://api.velmora.app/v1", "wss://api.velmora.app/v1/session"],
    ["http://localhost:8787//", "http://localhost:8787/v1", "ws://localhost:8787/v1/session"],
  ])("%s", (base, rest, session) => {
    expect(addresses(base)).toMatchObject({ rest, session, mcp: base.replace(/\/+$/, "") + "/mcp" });
  });

  it("falls back to a local server only in a development build", () => {
    expect(readBuildSettings({}, true).apiBaseUrl).toBe("http://localhost:8080");
    expect(() => readBuildSettings({}, false)).toThrow("API_BASE_URL is required");
    expect(() => readBuildSettings({ API_BASE_URL: "api.velmora.app" }, true)).toThrow("not an absolute");
    expect(readBuildSettings({ API_BASE_URL: "https://a.b", UPDATES: "on", AUTH_PUBLISHABLE_KEY: "" }, false))
      .toEqual({ apiBaseUrl: "https://a.b", authUrl: null, authPublishableKey: null, crashReportDsn: null, updates: true });
  });
});

describe("service dates", () => {
  it.each<[string, string, string]>([
    ["2026-03-29", "day", "2026-03-29T00:00 local"],
    ["2026-02-30", "text", "2026-02-30"],
    ["2026-12-14T09:15:00Z", "instant", "2026-12-14T09:15:00.000Z"],
    ["2026-12-14T10:15:00.250+01:00", "instant", "2026-12-14T09:15:00.250Z"],
    ["2026-12-14T09:15:00", "text", "2026-12-14T09:15:00"],
    ["last Tuesday", "text", "last Tuesday"],
  ])("%s reads as a %s", (text, kind, shown) => {
    const date = readServiceDate(text);
    expect(date.kind).toBe(kind);
    if (date.kind === "day") {
      expect([date.date.getFullYear(), date.date.getMonth(), date.date.getDate(), date.date.getHours()]).toEqual([2026, 2, 29, 0]);
      expect(shown).toContain("local");
    } else if (date.kind === "instant") expect(date.date.toISOString()).toBe(shown);
    else expect(date.text).toBe(shown);
  });
});

describe("long transcripts", () => {
  const base = firstLecture().segments[0]!;
  // The quick check of a segment list must take and refuse exactly what the segment schema does.
  it.each<[string, Record<string, unknown>]>([
    ["a valid segment", {}],
    ["an unknown field", { extra: 1 }],
    ["an empty id", { id: "" }],
    ["a NUL in the id", { id: "a\0" }],
    ["a negative seq", { seq: -1 }],
    ["a fractional start", { start_ms: 1.5 }],
    ["an unsafe integer", { end_ms: 2 ** 53 }],
    ["a start as text", { start_ms: "5" }],
    ["a numeric speaker", { speaker: 5 }],
    ["no student name", { student_name: undefined }],
    ["an unknown role", { role: "ta" }],
    ["is_final as text", { is_final: "true" }],
    ["a text that is null", { text: null }],
  ])("%s", (_, change) => {
    const segment = { ...base, ...change };
    const lecture = R.lecture.safeParse({ ...firstLecture(), segments: [base, segment] });
    const schema = R.segment.array().safeParse([base, segment]);
    expect(lecture.success).toBe(schema.success);
    if (schema.success) expect(lecture.data!.segments).toEqual(schema.data);
    else expect(lecture.error!.issues.map((i) => [i.path, i.message]))
      .toEqual(schema.error.issues.map((i) => [["segments", ...i.path], i.message]));
  });
});
