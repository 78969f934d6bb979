import type { LectureState } from "../shared/lecture/state";
import { isProvisional } from "../shared/lecture/state";

export type Mood = "marked" | "offline" | "alert" | "thinking" | "listening" | "awake";

const MARK_MS = 900;
const ALERT_MS = 2_600;

export function mood(s: LectureState, now: number): Mood {
  if (s.markedAt !== null && now - s.markedAt < MARK_MS) return "marked";
  if (s.degraded) return "offline";
  if (s.cardAlertAt !== null && now - s.cardAlertAt < ALERT_MS) return "alert";
  if (
    s.assist === "asking" ||
    s.tool?.status === "asking" ||
    (s.card !== null && isProvisional(s.card)) ||
    s.status === "starting" ||
    s.status === "stopping"
  )
    return "thinking";
  return s.status === "recording" ? "listening" : "awake";
}

export const MOOD_LABELS: Record<Mood, string> = {
  awake: "Velmora is ready",
  listening: "Velmora is listening to the lecture",
  thinking: "Velmora is thinking",
  alert: "Velmora has something for you",
  marked: "Marked — it will be explained after class",
  offline: "Velmora has lost its connection",
};

export type Tone = "caution" | "quiet" | "live";

// The mark on the right of the strip: its tone, and the minutes when they are shown.
export function activityMark(s: LectureState, now: number, notchTime: boolean): { tone: Tone; minutes: string | null } | null {
  let tone: Tone | null;
  if (s.status === "recording" && (s.degraded || s.lost !== null)) tone = "caution";
  else if (s.status === "starting" || s.status === "stopping") tone = "quiet";
  else if (s.status === "recording") tone = "live";
  else if (s.status === "error") tone = "caution";
  else tone = null;
  if (tone === null) return null;
  const minutes = notchTime && s.startedAt !== null ? `${Math.max(0, Math.floor((now - s.startedAt) / 60_000))}m` : null;
  return { tone, minutes };
}

// When the strip's minutes next change (the next whole minute since the start), or null when it
// shows none.
export function nextMinute(s: LectureState, now: number, notchTime: boolean): number | null {
  if (!activityMark(s, now, notchTime)?.minutes || s.startedAt === null) return null;
  return s.startedAt + (Math.floor(Math.max(0, now - s.startedAt) / 60_000) + 1) * 60_000;
}

export function stripLabel(open: boolean, s: LectureState): string {
  return `${open ? "Close" : "Open"} the lecture panel${s.status === "recording" ? ", recording" : ""}`;
}

// "stops by itself in N min": whole minutes rounded up, at least 1.
export function classOverMinutes(stopsAt: number, now: number): number {
  return Math.max(1, Math.ceil((stopsAt - now) / 60_000));
}

// When those minutes next go down by one, or null once they show 1.
export function nextClassOverMinute(stopsAt: number, now: number): number | null {
  const minutes = classOverMinutes(stopsAt, now);
  return minutes > 1 ? stopsAt - (minutes - 1) * 60_000 : null;
}
