import type { Segment } from "../../shared/api";
import { stamp } from "./text";

// The transcript as paragraphs: consecutive segments of one speaker that follow each other
// closely enough to read as one stretch of speech.

export type Speaker = "professor" | "student" | "video";

export interface Paragraph {
  // The paragraph's place in the transcript; two paragraphs may share a start and a speaker.
  id: string;
  startMs: number;
  endMs: number;
  stamp: string;
  speaker: Speaker | null;
  name: string | null;
  text: string;
  segmentId: string | null;
  // Where each of its segments begins in `text`, with the segment's times (in order).
  spans: Span[];
}

export interface Span {
  at: number;
  startMs: number;
  endMs: number;
}

// The time at a place in a paragraph's text: within the segment said there, by its share of the
// segment's characters.
export function timeAt(p: Pick<Paragraph, "spans" | "text" | "startMs">, offset: number): number {
  let span: Span | undefined;
  let next: Span | undefined;
  for (let i = 0; i < p.spans.length; i++) {
    if (p.spans[i]!.at > offset) break;
    span = p.spans[i];
    next = p.spans[i + 1];
  }
  if (!span) return p.startMs;
  const length = (next?.at ?? p.text.length) - span.at;
  const share = length > 0 ? Math.min(1, (offset - span.at) / length) : 0;
  return Math.round(span.startMs + share * Math.max(0, span.endMs - span.startMs));
}

// A segment joins the paragraph before it only within these.
export const joinGapMs = 15_000;
export const joinSpanMs = 60_000;

interface Open {
  paragraph: Paragraph;
  diarised: string | null;
  role: Segment["role"];
}

export function paragraphsOf(segments: readonly Segment[]): Paragraph[] {
  const out: Open[] = [];
  for (const segment of segments) {
    const text = segment.text.trim();
    if (text === "") continue;
    const last = out.at(-1);
    if (
      last &&
      last.diarised === segment.speaker &&
      last.role === segment.role &&
      segment.start_ms - last.paragraph.endMs < joinGapMs &&
      segment.end_ms - last.paragraph.startMs < joinSpanMs
    ) {
      last.paragraph.spans.push({ at: last.paragraph.text.length + 1, startMs: segment.start_ms, endMs: segment.end_ms });
      last.paragraph.text += ` ${text}`;
      last.paragraph.endMs = Math.max(last.paragraph.endMs, segment.end_ms);
      continue;
    }
    out.push({
      diarised: segment.speaker,
      role: segment.role,
      paragraph: {
        id: `p${out.length}`,
        startMs: segment.start_ms,
        endMs: segment.end_ms,
        stamp: stamp(segment.start_ms),
        speaker: segment.role === "unknown" ? null : segment.role,
        name: segment.student_name,
        text,
        segmentId: segment.role === "professor" ? null : segment.id,
        spans: [{ at: 0, startMs: segment.start_ms, endMs: segment.end_ms }],
      },
    });
  }
  return out.map((o) => o.paragraph);
}

// The lecture's length in whole minutes, at least one (also for a lecture where nothing was said).
export function minutesOf(segments: readonly Segment[]): number {
  const first = segments[0];
  const last = segments.at(-1);
  if (!first || !last) return 1;
  return Math.max(1, Math.round((last.end_ms - first.start_ms) / 60_000));
}

// The speaker as a line shows it: nobody for the professor.
export function speakerLabel(p: Pick<Paragraph, "speaker" | "name">, names = true): string | null {
  if (p.speaker === "student") return (names ? p.name : null) || "Student";
  if (p.speaker === "video") return "Video";
  return null;
}
