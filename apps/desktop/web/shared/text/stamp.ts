// Times on a lecture's timeline: "mm:ss", and "h:mm:ss" from one hour on. Negatives read as 0.
export function stamp(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

const STAMP = /^(\[)?(?:(\d+):)?(\d{1,2}):(\d{2})(\])?$/;

// A stamp read back, as milliseconds: "[h:]m:ss" or "[h:]mm:ss", optionally in square brackets.
// Seconds of 60 or more are no stamp, nor are minutes of 60 or more after hours.
export function parseStamp(text: string): number | null {
  const found = STAMP.exec(text.trim());
  if (!found || Boolean(found[1]) !== Boolean(found[5])) return null;
  const hours = found[2] === undefined ? null : Number(found[2]);
  const minutes = Number(found[3]);
  const seconds = Number(found[4]);
  if (seconds >= 60 || (hours !== null && minutes >= 60)) return null;
  return (((hours ?? 0) * 60 + minutes) * 60 + seconds) * 1000;
}
