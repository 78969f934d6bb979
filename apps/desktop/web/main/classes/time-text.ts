// What a student types into the schedule's time and day fields, read as the draft's "HH:MM" and
// "YYYY-MM-DD" texts, and the draft's values written back the way the field shows them.
//
// The fields are plain text fields of our own: the webviews' native time and date controls take
// keys differently from one engine to another (and one of them paints today's date into an empty
// day field), so neither is used.

const pad = (n: number) => String(n).padStart(2, "0");

// "14:00", "1400", "930", "9.30", "14h30", "14", "2:00 PM", "2pm", "12 a.m." (letter case and
// spaces free). A time with a day period takes hours 1 to 12; one without, 0 to 23.
const TIME_TEXT = /^(\d{1,2})(?:\s*[:.h]?\s*(\d{2}))?\s*(?:([ap])\.?\s*(?:m\.?)?)?$/;

export function readTime(text: string): string | null {
  const m = TIME_TEXT.exec(text.trim().toLowerCase());
  if (!m) return null;
  let hours = Number(m[1]);
  const minutes = m[2] === undefined ? 0 : Number(m[2]);
  if (minutes > 59) return null;
  if (m[3]) {
    if (hours < 1 || hours > 12) return null;
    hours = (hours % 12) + (m[3] === "p" ? 12 : 0);
  } else if (hours > 23) return null;
  return `${pad(hours)}:${pad(minutes)}`;
}

// The draft's "HH:MM" as the field shows it: as it is on a 24-hour clock, "2:00 PM" on a 12-hour one.
export function showTime(value: string, hour12: boolean): string {
  const m = /^(\d{2}):(\d{2})$/.exec(value);
  if (!m || !hour12) return value;
  const hours = Number(m[1]);
  return `${hours % 12 === 0 ? 12 : hours % 12}:${m[2]} ${hours < 12 ? "AM" : "PM"}`;
}

// `minutes` later (or earlier, when negative) on the same 24-hour dial.
export function stepTime(value: string, minutes: number): string | null {
  const m = /^(\d{2}):(\d{2})$/.exec(value);
  if (!m) return null;
  const total = (((Number(m[1]) * 60 + Number(m[2]) + minutes) % 1440) + 1440) % 1440;
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

// Whether the computer's clock is a 12-hour one, as its date formatting shows hours.
export function localHour12(): boolean {
  const cycle = new Intl.DateTimeFormat(undefined, { hour: "numeric" }).resolvedOptions().hourCycle;
  return cycle === "h11" || cycle === "h12";
}

// "2026-09-01", "2026-9-1" or "2026/09/01", for a day that exists. Empty stays empty.
export function readDay(text: string): string | null {
  const m = /^(\d{4})\s*[-/.]\s*(\d{1,2})\s*[-/.]\s*(\d{1,2})$/.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return `${m[1]}-${pad(month)}-${pad(day)}`;
}
