import { dayOf, nextDay, wallToInstant, weekdayOf, type Weekday } from "./zone";

// Which class meets now. A class counts as meeting from one hour before its start until its end.

export interface WeeklySchedule {
  days: readonly Weekday[];
  start: string;
  end: string;
  time_zone: string;
  semester_start: string | null;
  semester_end: string | null;
}

export interface Meeting {
  start: number;
  end: number;
  day: string;
}

const TIME = /^([01]\d|2[0-3]):([0-5]\d)$/;
const EARLY_MS = 3_600_000;

// Minutes after midnight, or null for a text that is no time of day.
export function timeValue(text: string): number | null {
  const m = TIME.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

export function meetingOn(schedule: WeeklySchedule, day: string): Meeting | null {
  const start = timeValue(schedule.start);
  const end = timeValue(schedule.end);
  if (start === null || end === null || end <= start) return null;
  if (!schedule.days.includes(weekdayOf(day))) return null;
  if (schedule.semester_start && day < schedule.semester_start) return null;
  if (schedule.semester_end && day > schedule.semester_end) return null;
  const zone = schedule.time_zone;
  return { start: wallToInstant(day, start, zone), end: wallToInstant(day, end, zone), day };
}

// `today` is the date of now in the schedule's zone, when the caller already has it.
export function meetingNow(schedule: WeeklySchedule, now: number, today = dayOf(now, schedule.time_zone)): Meeting | null {
  for (const day of [today, nextDay(today)]) {
    const m = meetingOn(schedule, day);
    if (m && m.start - EARLY_MS <= now && now < m.end) return m;
  }
  return null;
}

// Started beats not started; then the nearer start; exact ties keep the earlier class.
export function classMeetingNow<C extends { schedule: WeeklySchedule | null }>(
  classes: readonly C[],
  now: number,
): C | null {
  let best: { item: C; started: boolean; distance: number } | null = null;
  // Classes mostly share a few zones: read each zone's date once.
  const today = new Map<string, string>();
  for (const item of classes) {
    if (!item.schedule) continue;
    const zone = item.schedule.time_zone;
    let day = today.get(zone);
    if (day === undefined) today.set(zone, (day = dayOf(now, zone)));
    const m = meetingNow(item.schedule, now, day);
    if (!m) continue;
    const started = m.start <= now;
    const distance = Math.abs(now - m.start);
    const wins =
      !best || (started && !best.started) || (started === best.started && distance < best.distance);
    if (wins) best = { item, started, distance };
  }
  return best?.item ?? null;
}
