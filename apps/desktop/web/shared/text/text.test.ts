import { describe, expect, it } from "vitest";
import { dayLabel } from "./day-label";
import { stamp } from "./stamp";

describe("stamps", () => {
  it.each([
    [-5, "00:00"],
    [0, "00:00"],
    [59_999, "00:59"],
    [754_000, "12:34"],
    [3_599_000, "59:59"],
    [3_600_000, "1:00:00"],
    [36_125_000, "10:02:05"],
  ])("%i ms is %s", (ms, text) => {
    expect(stamp(ms)).toBe(text);
  });
});

describe("day labels", () => {
  // Local noon, whatever zone the test runs in.
  const now = new Date(2026, 2, 4, 12, 0).getTime();
  it.each([
    ["2026-03-04", "Today"],
    ["2026-03-03", "Yesterday"],
    ["2026-03-02", "Mar 2"],
    ["2025-12-31", "Dec 31"],
    [new Date(2026, 2, 4, 0, 5).toISOString(), "Today"],
    [new Date(2026, 2, 3, 23, 55).toISOString(), "Yesterday"],
    ["2026-02-30", "2026-02-30"],
    ["last week", "last week"],
    ["", ""],
  ])("%s reads %s", (text, label) => {
    expect(dayLabel(text, now)).toBe(label);
  });
});
