import { describe, expect, it } from "vitest";
import { buildSchedule, defaultDraft, draftOf, scheduleProblem, scheduleText, type ScheduleDraft } from "./schedule";
import { queryStems, highlight } from "./search";
import { greeting, lengthText } from "./texts";

const draft = (patch: Partial<ScheduleDraft>): ScheduleDraft => ({ ...defaultDraft(), days: ["mon"], ...patch });

describe("schedule drafts", () => {
  it.each([
    [{ days: [] }, null],
    [{ days: [], start: "", end: "" }, null],
    [{}, null],
    [{ start: "" }, "Pick when it starts and ends."],
    [{ end: "24:00" }, "Pick when it starts and ends."],
    [{ start: "9:00" }, "Pick when it starts and ends."],
    [{ start: "11:15" }, "It ends before it starts."],
    [{ start: "12:00" }, "It ends before it starts."],
    [{ semesterStart: "2026-09-01", semesterEnd: "2026-08-31" }, "The semester ends before it starts."],
    [{ semesterStart: "2026-09-01", semesterEnd: "2026-09-01" }, null],
    [{ semesterEnd: "2026-08-31" }, null],
    [{ semesterStart: "2026-02-30" }, null],
    [{ semesterStart: "Sept 1" }, "Write the semester days as YYYY-MM-DD."],
  ] as [Partial<ScheduleDraft>, string | null][])("%o → %s", (patch, problem) => {
    expect(scheduleProblem(draft(patch))).toBe(problem);
  });

  it("builds a schedule in weekday order with the computer's zone and reads it back", () => {
    const built = buildSchedule(draft({ days: ["fri", "mon", "wed"], semesterStart: "2026-09-01" }), "Asia/Kolkata");
    expect(built).toEqual({
      days: ["mon", "wed", "fri"],
      start: "10:00",
      end: "11:15",
      time_zone: "Asia/Kolkata",
      semester_start: "2026-09-01",
      semester_end: null,
    });
    expect(draftOf(built)).toEqual(draft({ days: ["mon", "wed", "fri"], semesterStart: "2026-09-01" }));
    expect(buildSchedule(draft({ days: [] }))).toBeNull();
    expect(draftOf(null)).toEqual(defaultDraft());
  });

  it.each([
    [["mon", "tue", "wed", "fri"], "09:05", "10:30", "Mon–Wed, Fri · 9:05–10:30"],
    [["mon", "wed"], "13:00", "14:15", "Mon, Wed · 13:00–14:15"],
    [["sun", "sat", "fri", "thu", "wed", "tue", "mon"], "00:00", "23:59", "Every day · 0:00–23:59"],
    [["mon", "tue"], "08:00", "09:00", "Mon, Tue · 8:00–9:00"],
    [["mon", "tue", "wed", "thu", "fri", "sun"], "08:00", "09:00", "Mon–Fri, Sun · 8:00–9:00"],
    [["sat", "sun", "mon"], "18:30", "20:00", "Mon, Sat, Sun · 18:30–20:00"],
  ] as const)("%o %s–%s reads %s", (days, start, end, text) => {
    expect(scheduleText({ days, start, end })).toBe(text);
  });
});

describe("texts", () => {
  it.each([
    [0, "Under a minute"],
    [59_999, "Under a minute"],
    [60_000, "1 min"],
    [59 * 60_000 + 29_000, "59 min"],
    [59 * 60_000 + 31_000, "1 h"],
    [90 * 60_000, "1 h 30 min"],
    [120 * 60_000, "2 h"],
  ])("a length of %i ms reads %s", (ms, text) => {
    expect(lengthText(ms)).toBe(text);
  });

  it.each([
    ["2026-03-02T11:59:00+01:00", null, "Good morning"],
    ["2026-03-02T12:00:00+01:00", "Ana", "Good afternoon, Ana"],
    ["2026-03-02T17:59:00+01:00", null, "Good afternoon"],
    ["2026-03-02T18:00:00+01:00", "Ana", "Good evening, Ana"],
    ["2026-03-02T00:00:00+01:00", null, "Good morning"],
  ])("at %s the greeting for %s is %s", (iso, name, text) => {
    expect(greeting(Date.parse(iso), "Europe/Berlin", name)).toBe(text);
  });
});

describe("search stems", () => {
  it.each([
    ["The determinant of a matrix", ["deter", "matri"]],
    ["what did the professor say about eigenvalues?", ["eigen"]],
    ["¿Qué dijo la profesora sobre las derivadas?", ["deriv"]],
    ["x2 ab12 Ω-field", ["ab12", "field"]],
    ["ÉCOLE", ["école"]],
    ["", []],
  ])("%s → %o", (query, stems) => {
    expect([...queryStems(query)]).toEqual(stems);
  });

  it("marks the hit's words by stem, keeping the text whole", () => {
    const pieces = highlight("Determinants: the matrix's determinant, matrices.", queryStems("determinant matrix"));
    expect(pieces.map((p) => p.text).join("")).toBe("Determinants: the matrix's determinant, matrices.");
    expect(pieces.filter((p) => p.mark).map((p) => p.text)).toEqual(["Determinants", "matrix", "determinant", "matrices"]);
  });

  it("marks no stop word even when it is the whole query", () => {
    expect(highlight("the class said", queryStems("the class said")).some((p) => p.mark)).toBe(false);
  });
});
