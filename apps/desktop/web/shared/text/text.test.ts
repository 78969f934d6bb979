import { describe, expect, it } from "vitest";
import { cutUnits } from "./cut";
import { dayLabel } from "./day-label";
import { displayText } from "./display";
import { parseStamp, stamp } from "./stamp";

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

describe("stamps read back", () => {
  it.each<[string, number | null]>([
    ["12:34", 754_000],
    ["2:05", 125_000],
    ["[07:05]", 425_000],
    ["1:02:03", 3_723_000],
    ["[1:02:03]", 3_723_000],
    ["10:02:05", 36_125_000],
    ["99:59", 5_999_000],
    ["12:60", null],
    ["1:60:00", null],
    ["123:00", null],
    ["1:2:03", 3_723_000],
    ["[12:34", null],
    ["12:34]", null],
    ["12.34", null],
    ["", null],
  ])("%s", (text, ms) => {
    expect(parseStamp(text)).toBe(ms);
  });

  it("reads back every stamp it writes", () => {
    for (const ms of [0, 59_000, 754_000, 3_599_000, 3_600_000, 36_125_000]) expect(parseStamp(stamp(ms))).toBe(ms);
  });
});

describe("display text", () => {
  it.each([
    ["**Bold** and *italic* and __strong__ and _em_", "Bold and italic and strong and em"],
    ["snake_case_name and x_1 stay", "snake_case_name and x_1 stay"],
    ["2 * 3 * 4 stays", "2 * 3 * 4 stays"],
    ["\\(x \\le y\\) and $$a \\ne b$$", "x ≤ y and a ≠ b"],
    ["\\[\\sum x_i \\approx \\infty\\]", "Σ x_i ≈ ∞"],
    ["\\mathbb{R}^n \\to \\mathbf{\\text{v}}", "Rⁿ → v"],
    ["\\operatorname{rank}(A^T) \\in \\{0\\,1\\}", "rank(Aᵀ) ∈ \\{0 1\\}"],
    ["x^2 + y^{10} - e^{-x} + z^{ab}", "x² + y¹⁰ - e⁻ˣ + z^{ab}"],
    ["a\\quad b \\ldots \\unknown{c}", "a  b … \\unknown{c}"],
    ["\\alpha\\beta \\Rightarrow \\iff \\hbar \\partial", "αβ ⇒ ⇔ ℏ ∂"],
  ])("%s", (source, shown) => {
    expect(displayText(source)).toBe(shown);
  });
});

describe("cutting to a number of UTF-16 units", () => {
  it.each([
    ["short", 8, "short"],
    ["abcdef", 3, "abc"],
    ["ab😀cd", 3, "ab"],
    ["ab😀cd", 4, "ab😀"],
  ])("%s to %i", (text, max, cut) => {
    expect(cutUnits(text, max)).toBe(cut);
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
