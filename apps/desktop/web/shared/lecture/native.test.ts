import { existsSync, readFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { recording } from "./fixtures";
import { serverMessageSchema } from "./schemas";

// Messages the native side's generator made and wrote exactly as the pages receive them (the build
// writes them; ctest hands the file over in VL_SERVER_MESSAGES).
const file = process.env.VL_SERVER_MESSAGES;
const lines = file && existsSync(file) ? readFileSync(file, "utf8").split("\n").filter((l) => l !== "") : [];
const messages = lines.map((l) => JSON.parse(l) as { type: string } & Record<string, unknown>);

// What the schemas give back, in the JSON form the native side wrote: nothing may be dropped.
function asJson(value: unknown): unknown {
  if (value instanceof Map) return Object.fromEntries([...value].map(([k, v]) => [k, asJson(v)]));
  if (Array.isArray(value)) return value.map(asJson);
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, asJson(v)]));
  return value;
}

describe.skipIf(!file)("messages the native side writes", () => {
  it("are there, every variant of them", () => {
    expect(new Set(messages.map((m) => m.type)).size).toBe(21);
  });

  it("are each taken whole by the page schemas", () => {
    const refused: string[] = [];
    const changed: string[] = [];
    for (const [i, m] of messages.entries()) {
      const read = serverMessageSchema.safeParse(m);
      if (!read.success) refused.push(`${lines[i]}\n${read.error.message}`);
      else if (!isDeepStrictEqual(asJson(read.data), m)) changed.push(lines[i] ?? "");
    }
    expect(refused).toEqual([]);
    expect(changed).toEqual([]);
  }, 60_000); // hundreds of messages: the time a loaded machine takes, not a figure to keep

  it("reach the lecture's state with none refused", { timeout: 60_000 }, () => {
    const r = recording();
    for (const m of messages) {
      r.send(m);
      r.clock.advance(100);
    }
    r.clock.advance(1000);
    expect(r.s.rejected).toBe(0);
  });

  // Each message alone on a fresh lecture, with the field it must set.
  const last = (type: string) => messages.filter((m) => m.type === type);
  it.each([
    ["ack", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) => expect(s.ackMs).toBe(m.at_ms)],
    ["class_over", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) => expect(s.classOver).toEqual({ stopsAt: m.stops_at })],
    ["mode", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) =>
      expect(s.mode).toEqual({ mode: m.mode, leftS: m.discussion_left_s })],
    ["ended", (_: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) => expect(s.status).toBe("ended")],
    ["assist_empty", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) => expect(s.assist).toBe(m.reason)],
    ["slides", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) =>
      expect(s.slides).toEqual({ decks: m.decks, pickedBy: m.picked_by })],
    ["card", (m: Record<string, unknown>, s: ReturnType<typeof recording>["s"]) => {
      const { type: _t, ...card } = m;
      expect(s.card).toEqual(card);
    }],
  ])("%s sets its part of the state", (type, check) => {
    const all = last(type);
    expect(all.length).toBeGreaterThan(0);
    for (const m of all) {
      const r = recording();
      r.send(m);
      r.clock.advance(0);
      check(m, r.s);
    }
  });
});
