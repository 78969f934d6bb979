import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { buildSchedule, defaultDraft, type ScheduleDraft } from "./schedule";
import { ScheduleFields } from "./ScheduleFields";
import { readDay, readTime, showTime } from "./time-text";

// The schedule form as a student fills it: keys typed into the time and day fields.

let shown: ScheduleDraft = defaultDraft();

function Form({ hour12, start }: { hour12: boolean; start?: Partial<ScheduleDraft> }) {
  const [draft, setDraft] = useState<ScheduleDraft>({ ...defaultDraft(), ...start });
  shown = draft;
  return <ScheduleFields draft={draft} hour12={hour12} onChange={(p) => setDraft((d) => (shown = { ...d, ...p }))} />;
}

async function retype(user: ReturnType<typeof userEvent.setup>, label: string, text: string) {
  const field = screen.getByLabelText(label);
  await user.tripleClick(field);
  await user.keyboard("{Backspace}");
  await user.type(field, text);
}

describe("the schedule fields", () => {
  it.each([
    ["24", "14:00", "15:30", "14:00", "15:30", "14:00", "15:30"],
    ["24", "915", "1030", "09:15", "10:30", "09:15", "10:30"],
    ["12", "2:00 PM", "3:30pm", "14:00", "15:30", "2:00 PM", "3:30 PM"],
    ["12", "9:05 AM", "12:00 pm", "09:05", "12:00", "9:05 AM", "12:00 PM"],
  ])("a %s-hour clock: typing %s and %s gives exactly that", async (clock, start, end, startValue, endValue, startShown, endShown) => {
    const user = userEvent.setup();
    render(<Form hour12={clock === "12"} />);
    await user.click(screen.getByRole("button", { name: "Mon" }));
    await retype(user, "Starts", start);
    await retype(user, "Ends", end);
    await user.tab();
    expect(shown).toMatchObject({ start: startValue, end: endValue });
    expect(screen.queryByText("Pick when it starts and ends.")).toBeNull();
    expect([(screen.getByLabelText("Starts") as HTMLInputElement).value, (screen.getByLabelText("Ends") as HTMLInputElement).value]).toEqual([startShown, endShown]);
  });

  it("names a time it cannot read, and the arrow keys move a time by five minutes", async () => {
    const user = userEvent.setup();
    render(<Form hour12={false} />);
    await user.click(screen.getByRole("button", { name: "Tue" }));
    await retype(user, "Ends", "25:00");
    expect(screen.getByText("Pick when it starts and ends.")).toBeTruthy();
    await retype(user, "Ends", "11:00");
    expect(screen.queryByText("Pick when it starts and ends.")).toBeNull();
    await user.click(screen.getByLabelText("Starts"));
    await user.keyboard("{ArrowDown}{ArrowDown}{PageUp}");
    expect(shown.start).toBe("10:50");
    expect((screen.getByLabelText("Starts") as HTMLInputElement).value).toBe("10:50");
  });

  it("leaves unset semester days empty, saves them as none, and takes a typed day", async () => {
    const user = userEvent.setup();
    render(<Form hour12={false} />);
    await user.click(screen.getByRole("button", { name: "Wed" }));
    await user.click(screen.getByText("Semester dates"));
    const first = screen.getByLabelText("First day of the semester") as HTMLInputElement;
    const last = screen.getByLabelText("Last day of the semester") as HTMLInputElement;
    expect([first.value, last.value]).toEqual(["", ""]);
    expect(buildSchedule(shown, "Europe/Berlin")).toMatchObject({ semester_start: null, semester_end: null });
    await user.type(first, "2026-9-1");
    await user.tab();
    expect(first.value).toBe("2026-09-01");
    await user.type(last, "2026-08-31");
    expect(screen.getByText("The semester ends before it starts.")).toBeTruthy();
    await retype(user, "Last day of the semester", "Dec 18");
    expect(screen.getByText("Write the semester days as YYYY-MM-DD.")).toBeTruthy();
    await user.clear(last);
    expect(buildSchedule(shown, "Europe/Berlin")).toMatchObject({ semester_start: "2026-09-01", semester_end: null });
  });
});

describe("time and day texts", () => {
  it.each([
    ["14:00", "14:00"],
    ["1400", "14:00"],
    ["930", "09:30"],
    ["9.30", "09:30"],
    ["14h30", "14:30"],
    ["7", "07:00"],
    ["0:00", "00:00"],
    ["12 a.m.", "00:00"],
    ["12:30 PM", "12:30"],
    ["11:59pm", "23:59"],
    ["2 P", "14:00"],
    ["24:00", null],
    ["13 pm", null],
    ["0 am", null],
    ["9:60", null],
    ["nine", null],
    ["", null],
  ])("reads %o as %o", (text, value) => {
    expect(readTime(text)).toBe(value);
  });

  it.each([
    ["2026-09-01", "2026-09-01"],
    ["2026/9/1", "2026-09-01"],
    ["2028-02-29", "2028-02-29"],
    ["2027-02-29", null],
    ["2026-13-01", null],
    ["01-09-2026", null],
  ])("reads the day %o as %o", (text, value) => {
    expect(readDay(text)).toBe(value);
  });

  it("shows a time on either clock", () => {
    expect(["00:05", "09:00", "12:00", "23:59"].map((t) => showTime(t, true))).toEqual(["12:05 AM", "9:00 AM", "12:00 PM", "11:59 PM"]);
    expect(showTime("09:00", false)).toBe("09:00");
  });
});
