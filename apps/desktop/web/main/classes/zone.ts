// Wall-clock arithmetic in IANA time zones, on the platform's date formatting alone.
//
//   wallParts(ms, zone)            the calendar day and time an instant shows in a zone
//   zoneOffset(ms, zone)           wall time read as UTC minus the instant, in ms
//   wallToInstant(day, min, zone)  the instant a wall time of a day stands for
//
// Days are "YYYY-MM-DD" texts; weekdays count Monday first.

export type Weekday = "mon" | "tue" | "wed" | "thu" | "fri" | "sat" | "sun";

export const WEEKDAYS: readonly Weekday[] = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];

export interface WallParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const DAY_MS = 86_400_000;
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(zone, f);
  }
  return f;
}

export function wallParts(ms: number, zone: string): WallParts {
  const parts: WallParts = { year: 0, month: 0, day: 0, hour: 0, minute: 0, second: 0 };
  for (const p of formatter(zone).formatToParts(ms)) {
    if (p.type in parts) parts[p.type as keyof WallParts] = Number(p.value);
  }
  // Some engines write midnight as 24 even on a 24-hour clock.
  if (parts.hour === 24) parts.hour = 0;
  return parts;
}

function partsAsUtc(p: WallParts): number {
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
}

export function zoneOffset(ms: number, zone: string): number {
  return partsAsUtc(wallParts(ms, zone)) - Math.floor(ms / 1000) * 1000;
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

// The day's midnight read as UTC, or null for a text that is no calendar day.
function dayAsUtc(day: string): number | null {
  const m = DAY.exec(day);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const ms = Date.UTC(y, mo - 1, d);
  const back = new Date(ms);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return null;
  return ms;
}

export function isDay(text: string): boolean {
  return dayAsUtc(text) !== null;
}

export function dayText(year: number, month: number, day: number): string {
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

export function dayOf(ms: number, zone: string): string {
  const p = wallParts(ms, zone);
  return dayText(p.year, p.month, p.day);
}

export function nextDay(day: string): string {
  const ms = dayAsUtc(day);
  if (ms === null) throw new RangeError(`not a day: ${day}`);
  const next = new Date(ms + DAY_MS);
  return dayText(next.getUTCFullYear(), next.getUTCMonth() + 1, next.getUTCDate());
}

export function weekdayOf(day: string): Weekday {
  const ms = dayAsUtc(day);
  if (ms === null) throw new RangeError(`not a day: ${day}`);
  // getUTCDay counts Sunday as 0.
  return WEEKDAYS[(new Date(ms).getUTCDay() + 6) % 7]!;
}

// A wall time that occurs twice gets the earlier instant; one that never occurs (skipped by a
// daylight-saving change) is converted with the offset in force two days before.
export function wallToInstant(day: string, minute: number, zone: string): number {
  const midnight = dayAsUtc(day);
  if (midnight === null) throw new RangeError(`not a day: ${day}`);
  const wall = midnight + minute * 60_000;
  const a = wall - zoneOffset(wall - 2 * DAY_MS, zone);
  if (a + zoneOffset(a, zone) === wall) return a;
  const b = wall - zoneOffset(wall + 2 * DAY_MS, zone);
  if (b + zoneOffset(b, zone) === wall) return b;
  return a;
}

// The computer's current zone.
export function localZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}
