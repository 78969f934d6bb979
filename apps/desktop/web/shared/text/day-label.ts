// Day labels of lectures, to-dos and chats: "Today", "Yesterday", else the short English month
// and the day ("Mar 4"). The service sends dates as free text: a calendar day ("YYYY-MM-DD") is
// taken as that day on the computer's calendar (not UTC midnight), an ISO instant as the local
// day it falls on, and anything else is shown as it came rather than breaking the page.

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})$/i;

const monthDay = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });

// The local calendar day a date text stands for, as a Date at local midnight, or null.
export function localDay(text: string): Date | null {
  const day = DAY.exec(text);
  if (day) {
    const [y, m, d] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const date = new Date(y, m - 1, d);
    return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
  }
  if (!INSTANT.test(text)) return null;
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return null;
  const at = new Date(ms);
  return new Date(at.getFullYear(), at.getMonth(), at.getDate());
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function dayLabel(text: string, now: number): string {
  const day = localDay(text);
  if (!day) return text;
  const today = new Date(now);
  if (sameDay(day, today)) return "Today";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(day, yesterday)) return "Yesterday";
  return monthDay.format(day);
}
