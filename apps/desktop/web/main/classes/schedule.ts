import { timeValue, type WeeklySchedule } from "./meeting";
import { WEEKDAYS, localZone, type Weekday } from "./zone";

// What the schedule form edits, how it is checked, and how a schedule reads as text.

export interface ScheduleDraft {
  days: Weekday[];
  start: string;
  end: string;
  semesterStart: string;
  semesterEnd: string;
}

export const defaultDraft = (): ScheduleDraft => ({
  days: [],
  start: "10:00",
  end: "11:15",
  semesterStart: "",
  semesterEnd: "",
});

const DAY = /^\d{4}-\d{2}-\d{2}$/;

const inWeekOrder = (days: readonly Weekday[]): Weekday[] => WEEKDAYS.filter((d) => days.includes(d));

// The first rule the draft breaks, or null when it can be saved. No days is valid: no schedule.
export function scheduleProblem(draft: ScheduleDraft): string | null {
  if (draft.days.length === 0) return null;
  const start = timeValue(draft.start);
  const end = timeValue(draft.end);
  if (start === null || end === null) return "Pick when it starts and ends.";
  if (end <= start) return "It ends before it starts.";
  // A day typed that is not one (the field hands its text over as it stands).
  if ([draft.semesterStart, draft.semesterEnd].some((day) => day !== "" && !DAY.test(day)))
    return "Write the semester days as YYYY-MM-DD.";
  if (draft.semesterStart && draft.semesterEnd && draft.semesterEnd < draft.semesterStart)
    return "The semester ends before it starts.";
  return null;
}

export function buildSchedule(draft: ScheduleDraft, zone: string = localZone()): (WeeklySchedule & { days: Weekday[] }) | null {
  if (draft.days.length === 0) return null;
  return {
    days: inWeekOrder(draft.days),
    start: draft.start,
    end: draft.end,
    time_zone: zone,
    semester_start: draft.semesterStart || null,
    semester_end: draft.semesterEnd || null,
  };
}

export function draftOf(schedule: WeeklySchedule | null): ScheduleDraft {
  if (!schedule) return defaultDraft();
  return {
    days: inWeekOrder(schedule.days),
    start: schedule.start,
    end: schedule.end,
    semesterStart: schedule.semester_start ?? "",
    semesterEnd: schedule.semester_end ?? "",
  };
}

export const DAY_NAMES: Record<Weekday, string> = {
  mon: "Mon",
  tue: "Tue",
  wed: "Wed",
  thu: "Thu",
  fri: "Fri",
  sat: "Sat",
  sun: "Sun",
};

// Runs of three or more days read first–last; shorter runs day by day.
export function daysText(days: readonly Weekday[]): string {
  const ordered = inWeekOrder(days);
  if (ordered.length === 7) return "Every day";
  const parts: string[] = [];
  let i = 0;
  while (i < ordered.length) {
    let j = i;
    while (j + 1 < ordered.length && WEEKDAYS.indexOf(ordered[j + 1]!) === WEEKDAYS.indexOf(ordered[j]!) + 1) j++;
    if (j - i >= 2) parts.push(`${DAY_NAMES[ordered[i]!]}–${DAY_NAMES[ordered[j]!]}`);
    else for (let k = i; k <= j; k++) parts.push(DAY_NAMES[ordered[k]!]);
    i = j + 1;
  }
  return parts.join(", ");
}

export function clockText(time: string): string {
  const value = timeValue(time);
  if (value === null) return time;
  return `${Math.floor(value / 60)}:${String(value % 60).padStart(2, "0")}`;
}

export function scheduleText(schedule: Pick<WeeklySchedule, "days" | "start" | "end">): string {
  return `${daysText(schedule.days)} · ${clockText(schedule.start)}–${clockText(schedule.end)}`;
}
