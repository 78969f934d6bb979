import { readServiceDate } from "../api/dates";
import { dayLabel } from "../text/day-label";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// When a saved chat was last used: "Now", "{m} min ago", "{h} h ago" (under 12 hours, or on the
// same day), else the day label.
export function chatTimeLabel(updatedAt: string, now: number): string {
  const date = readServiceDate(updatedAt);
  if (date.kind !== "instant") return dayLabel(updatedAt, now);
  const ago = now - date.date.getTime();
  if (ago < MINUTE) return "Now";
  if (ago < HOUR) return `${Math.floor(ago / MINUTE)} min ago`;
  if (ago < 12 * HOUR || sameDay(date.date, new Date(now))) return `${Math.floor(ago / HOUR)} h ago`;
  return dayLabel(updatedAt, now);
}
