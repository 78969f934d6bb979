import { lineId } from "../../shared/lecture/transcript";
import { stamp } from "../../shared/lecture/stamp";
import type { CardTrigger } from "../../shared/lecture/schemas";
import type { ArrivalWord, LectureState, SlideMark } from "../../shared/lecture/state";

export const MOMENT_LABELS: Record<CardTrigger, string> = {
  question: "Question to the room",
  name: "Your name",
  assist: "Help me answer",
};

export interface Moment {
  atMs: number;
  trigger: CardTrigger;
  label: string;
}

export interface Line {
  id: string;
  startMs: number;
  stamp: string;
  speaker: string | null;
  text: string;
  tail?: string;
  words?: readonly ArrivalWord[];
  moments: Moment[];
  pin?: string; // the segment id "This is the professor" names
}

const words = (text: string) => text.split(/\s+/).filter((w) => w !== "");

function sameLine(a: Line, b: Line): boolean {
  if (a.id !== b.id || a.stamp !== b.stamp || a.speaker !== b.speaker || a.text !== b.text) return false;
  if (a.tail !== b.tail || a.pin !== b.pin || a.words !== b.words) return false;
  if (a.moments.length !== b.moments.length) return false;
  return a.moments.every((m, i) => m.atMs === b.moments[i]?.atMs && m.trigger === b.moments[i]?.trigger);
}

// The transcript as lines, reusing each line of `previous` whose content is unchanged so that the
// view redraws only what changed.
export function buildLines(s: LectureState, previous: readonly Line[] = []): Line[] {
  const recording = s.status === "recording";
  const lines: Line[] = s.transcript.paragraphs.map((p) => {
    const speaker = p.role === "student" ? (p.name ?? "Student") : p.role === "video" ? "Video" : null;
    const line: Line = { id: lineId(p), startMs: p.startMs, stamp: stamp(p.startMs), speaker, text: p.text, moments: [] };
    if (speaker !== null && p.segmentId !== null && recording) line.pin = p.segmentId;
    return line;
  });
  const tail = s.transcript.tail;
  if (tail !== "") {
    const last = lines[lines.length - 1];
    if (last) last.tail = tail;
    else lines.push({ id: "tail", startMs: 0, stamp: stamp(0), speaker: null, text: "", tail, moments: [] });
  }
  for (const card of s.cards) {
    const line = lineAt(lines, card.at_ms);
    line?.moments.push({ atMs: card.at_ms, trigger: card.trigger, label: MOMENT_LABELS[card.trigger] });
  }
  const newest = lines[lines.length - 1];
  if (newest) {
    const expected = [...words(newest.text), ...words(newest.tail ?? "")];
    const keyed = s.arrival.words;
    if (keyed.length === expected.length && keyed.every((w, i) => w.word === expected[i])) newest.words = keyed;
  }
  const before = new Map(previous.map((l) => [l.id, l]));
  return lines.map((l) => {
    const old = before.get(l.id);
    return old && sameLine(old, l) ? old : l;
  });
}

// The last line that starts at or before the time.
export function lineAt(lines: readonly Line[], atMs: number): Line | undefined {
  let found: Line | undefined;
  for (const l of lines) {
    if (l.startMs > atMs) break;
    found = l;
  }
  return found;
}

export interface SlideMarker {
  lineId: string;
  text: string;
  current: boolean;
}

// Each slide mark goes before the line being said when it came up (else the first line); of
// several on one line the last is drawn; the newest is the current one.
export function slideMarkers(marks: readonly SlideMark[], lines: readonly Line[], shortName: (deckId: string) => string): SlideMarker[] {
  const first = lines[0];
  if (!first) return [];
  const byLine = new Map<string, SlideMarker>();
  marks.forEach((m, i) => {
    const line = lineAt(lines, m.atMs) ?? first;
    byLine.set(line.id, { lineId: line.id, text: `Slide ${m.n} · ${m.title ?? shortName(m.deckId)}`, current: i === marks.length - 1 });
  });
  return [...byLine.values()];
}

// The bar's state text.
export function stateText(s: LectureState, now: number): string {
  if (s.status === "starting") return "Starting…";
  if (s.status === "recording" && s.degraded) return "Reconnecting…";
  const minutes = s.startedAt === null ? 0 : Math.max(0, Math.floor((now - s.startedAt) / 60_000));
  return `${minutes} min`;
}

export interface ReadyQuestion {
  label: string;
  fact: string;
  ask: string;
}

// The ready questions of the "Ask" area, sent to the lecture chat.
export function readyQuestions(s: LectureState, mini: boolean): ReadyQuestion[] {
  const question = [...s.cards].reverse().find((c) => c.trigger === "question");
  const at = question ? stamp(question.at_ms) : null;
  const all: ReadyQuestion[] = [
    {
      label: "Help me answer",
      fact: at ? `Question at ${at}` : "What was just asked",
      ask: at ? `Help me answer the question asked at ${at}.` : "Help me answer what the professor just asked.",
    },
    { label: "Catch me up", fact: "The last 5 minutes", ask: "Catch me up: what did the last 5 minutes cover, and where is the class now?" },
    { label: "What’s due", fact: "Anything said so far", ask: "Has anything been said to be due, or about an exam? When, and what is it?" },
  ];
  return mini ? all.slice(0, 2) : all;
}

// Following the end of the transcript: within this distance of the end counts as at the end.
export const FOLLOW_SLACK_PX = 32;
export const atEnd = (scrollTop: number, clientHeight: number, scrollHeight: number): boolean =>
  scrollHeight - (scrollTop + clientHeight) <= FOLLOW_SLACK_PX;
