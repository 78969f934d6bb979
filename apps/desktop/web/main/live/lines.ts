import { lineId } from "../../shared/lecture/transcript";
import { stamp } from "../../shared/lecture/stamp";
import type { CardTrigger } from "../../shared/lecture/schemas";
import type { ArrivalWord, LectureState, Paragraph, SlideMark } from "../../shared/lecture/state";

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

const sameMoments = (a: readonly Moment[], b: readonly Moment[]): boolean =>
  a.length === b.length && a.every((m, i) => m.atMs === b[i]?.atMs && m.trigger === b[i]?.trigger);

function sameLine(a: Line, b: Line): boolean {
  if (a.id !== b.id || a.stamp !== b.stamp || a.speaker !== b.speaker || a.text !== b.text) return false;
  if (a.tail !== b.tail || a.pin !== b.pin || a.words !== b.words) return false;
  return sameMoments(a.moments, b.moments);
}

const NO_MOMENTS: readonly Moment[] = [];

// What a list of lines was built from, so that the next build redoes only the lines whose
// paragraph or moments changed: while a lecture records, that is the newest line.
interface Built {
  paragraphs: readonly Paragraph[];
  recording: boolean;
  // The running maximum of the paragraphs' starts (see `lineIndexIn`).
  reach: readonly number[];
  // The card moments of the lines that have any, by line index.
  moments: ReadonlyMap<number, readonly Moment[]>;
}
const built = new WeakMap<readonly Line[], Built>();

function lineOf(p: Paragraph, recording: boolean, moments: readonly Moment[] = NO_MOMENTS): Line {
  const speaker = p.role === "student" ? (p.name ?? "Student") : p.role === "video" ? "Video" : null;
  const line: Line = { id: lineId(p), startMs: p.startMs, stamp: stamp(p.startMs), speaker, text: p.text, moments: [...moments] };
  if (speaker !== null && p.segmentId !== null && recording) line.pin = p.segmentId;
  return line;
}

// The transcript as lines, reusing each line of `previous` whose content is unchanged so that the
// view redraws only what changed. When `previous` came from here, the lines before the first
// paragraph that changed are taken as they are and only the rest is built (the newest line always:
// it carries the tail and the keyed words).
// What the lines are built from.
export type LinesFrom = Pick<LectureState, "transcript" | "status" | "cards" | "arrival">;

export function buildLines(s: LinesFrom, previous: readonly Line[] = []): Line[] {
  const paragraphs = s.transcript.paragraphs;
  const recording = s.status === "recording";
  const from = built.get(previous);
  let kept = 0;
  if (from && from.recording === recording) {
    const n = Math.min(paragraphs.length, from.paragraphs.length) - 1;
    while (kept < n && paragraphs[kept] === from.paragraphs[kept]) kept++;
  }
  const reach = from ? from.reach.slice(0, kept) : [];
  for (let i = kept; i < paragraphs.length; i++) reach.push(Math.max(reach[i - 1] ?? Number.NEGATIVE_INFINITY, paragraphs[i]!.startMs));

  // Before any paragraph the tail stands alone on a line stamped 0, which every card's moment goes to.
  const tail = s.transcript.tail;
  const alone = paragraphs.length === 0 && tail !== "";
  const moments = new Map<number, Moment[]>();
  for (const card of s.cards) {
    const at = alone ? 0 : lineIndexIn(reach, card.at_ms);
    if (at < 0) continue;
    const list = moments.get(at) ?? [];
    list.push({ atMs: card.at_ms, trigger: card.trigger, label: MOMENT_LABELS[card.trigger] });
    moments.set(at, list);
  }

  const lines: Line[] = previous.slice(0, kept);
  const fresh: number[] = [];
  // A kept line whose moments changed (a card came, or a newer line took a card's moment) is built again.
  for (const i of new Set([...(from?.moments.keys() ?? []), ...moments.keys()])) {
    if (i >= kept || sameMoments(from?.moments.get(i) ?? NO_MOMENTS, moments.get(i) ?? NO_MOMENTS)) continue;
    lines[i] = lineOf(paragraphs[i]!, recording, moments.get(i));
    fresh.push(i);
  }
  for (let i = kept; i < paragraphs.length; i++) {
    lines.push(lineOf(paragraphs[i]!, recording, moments.get(i)));
    fresh.push(i);
  }
  if (alone) {
    lines.push({ id: "tail", startMs: 0, stamp: stamp(0), speaker: null, text: "", tail, moments: [...(moments.get(0) ?? NO_MOMENTS)] });
    fresh.push(0);
  } else if (tail !== "") {
    lines[lines.length - 1]!.tail = tail;
  }
  const newest = lines[lines.length - 1];
  if (newest) {
    const expected = [...words(newest.text), ...words(newest.tail ?? "")];
    const keyed = s.arrival.words;
    if (keyed.length === expected.length && keyed.every((w, i) => w.word === expected[i])) newest.words = keyed;
  }

  // A line built again that came out as it was is the old one.
  let byId: Map<string, Line> | undefined;
  for (const i of fresh) {
    const l = lines[i]!;
    let old = previous[i];
    if (old?.id !== l.id) old = (byId ??= new Map(previous.map((p) => [p.id, p]))).get(l.id);
    if (old && sameLine(old, l)) lines[i] = old;
  }
  built.set(lines, { paragraphs, recording, reach, moments });
  return lines;
}

// The index of the last line that starts at or before the time (-1 when none does), as a walk from
// the first line that stops at the first line starting later finds it. `reach` is the running
// maximum of the lines' starts: it never decreases, so a binary search finds where that walk stops
// even when a line starts before the one above it.
function lineIndexIn(reach: readonly number[], atMs: number): number {
  let lo = 0;
  let hi = reach.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (reach[mid]! > atMs) hi = mid;
    else lo = mid + 1;
  }
  return lo - 1;
}

function reachOf(lines: readonly Line[]): readonly number[] {
  const own = built.get(lines)?.reach;
  if (own && own.length === lines.length) return own;
  const reach: number[] = [];
  for (const l of lines) reach.push(Math.max(reach[reach.length - 1] ?? Number.NEGATIVE_INFINITY, l.startMs));
  return reach;
}

// The last line that starts at or before the time.
export function lineAt(lines: readonly Line[], atMs: number): Line | undefined {
  return lines[lineIndexIn(reachOf(lines), atMs)];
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
  const reach = reachOf(lines);
  const byLine = new Map<string, SlideMarker>();
  marks.forEach((m, i) => {
    const line = lines[lineIndexIn(reach, m.atMs)] ?? first;
    byLine.set(line.id, { lineId: line.id, text: `Slide ${m.n} · ${m.title ?? shortName(m.deckId)}`, current: i === marks.length - 1 });
  });
  return [...byLine.values()];
}

// The bar's state text.
export function stateText(s: Pick<LectureState, "status" | "degraded" | "startedAt">, now: number): string {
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
export function readyQuestions(s: Pick<LectureState, "cards">, mini: boolean): ReadyQuestion[] {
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
