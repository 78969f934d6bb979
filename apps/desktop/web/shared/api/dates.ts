// Dates the service sends as text: a calendar day ("2026-03-29", a day of the student's own
// calendar, never UTC midnight), an instant (with its offset), or neither, shown as it came.

export type ServiceDate =
  | { kind: "day"; date: Date }
  | { kind: "instant"; date: Date }
  | { kind: "text"; text: string };

const dayForm = /^(\d{4})-(\d{2})-(\d{2})$/;
const instantForm = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/i;

export function readServiceDate(text: string): ServiceDate {
  const day = dayForm.exec(text);
  if (day) {
    const [y, m, d] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const date = new Date(y, m - 1, d);
    if (date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d) return { kind: "day", date };
    return { kind: "text", text };
  }
  if (instantForm.test(text)) {
    const date = new Date(text);
    if (!Number.isNaN(date.getTime())) return { kind: "instant", date };
  }
  return { kind: "text", text };
}
