import type { Notes } from "../../shared/api";
import type { Paragraph } from "./paragraphs";
import { speakerLabel, timeAt } from "./paragraphs";
import type { Moment } from "./moments";
import { clean, cleanTranscript, stamp } from "./text";

// The transcript in sections: the notes' timed ideas are its parts, and each paragraph goes to
// the part that has begun by the time the next paragraph starts.

export interface Part {
  id: string;
  number: number;
  title: string;
  atMs: number;
  stamp: string;
  gist: string;
}

export interface Section {
  id: string;
  number: number | null;
  title: string;
  partId: string | null;
  span: string;
  gist: string | null;
  paragraphs: Paragraph[];
}

export function partsOf(notes: Notes | null): Part[] {
  if (!notes) return [];
  return notes.ideas
    .map((idea, index) => ({ idea, index }))
    .filter((x): x is { idea: typeof x.idea & { at_ms: number }; index: number } => x.idea.at_ms !== null)
    .sort((a, b) => a.idea.at_ms - b.idea.at_ms)
    .map(({ idea, index }, i) => ({
      id: `idea:${index}`,
      number: i + 1,
      title: clean(idea.title),
      atMs: idea.at_ms,
      stamp: stamp(idea.at_ms),
      gist: clean(idea.idea),
    }));
}

export function sectionsOf(paragraphs: readonly Paragraph[], parts: readonly Part[]): Section[] {
  const sections: Section[] = [];
  let p = -1;
  paragraphs.forEach((paragraph, i) => {
    // The next paragraph's start; the last paragraph takes the parts that begin inside it.
    const until = paragraphs[i + 1]?.startMs ?? paragraph.endMs;
    while (p + 1 < parts.length && parts[p + 1]!.atMs < until) p++;
    const part = p >= 0 ? parts[p]! : null;
    const last = sections.at(-1);
    if (last && last.partId === (part?.id ?? null)) {
      last.paragraphs.push(paragraph);
      return;
    }
    sections.push({
      id: part?.id ?? "opening",
      number: part?.number ?? null,
      title: part?.title ?? "Opening",
      partId: part?.id ?? null,
      span: part?.stamp ?? paragraph.stamp,
      gist: part ? part.gist : null,
      paragraphs: [paragraph],
    });
  });
  sections.forEach((s, i) => {
    const next = sections[i + 1];
    s.span = `${s.span} – ${next ? next.span : s.paragraphs.at(-1)!.stamp}`;
  });
  return sections;
}

// A piece of a line's text, marked where it matches the search.
export interface Piece {
  text: string;
  mark: boolean;
}

export interface Line {
  id: string;
  // The paragraph's start, and when this line of it begins to be said.
  startMs: number;
  fromMs: number;
  stamp: string;
  speaker: string | null;
  text: string;
  pieces: Piece[];
  moments: Moment[];
}

export interface ShownSection extends Omit<Section, "paragraphs"> {
  lines: Line[];
}

export const chunkChars = 240;

// Whole sentences, packed into chunks of at most `chunkChars`; a longer sentence stays whole.
export function chunks(text: string): string[] {
  const sentences: string[] = [];
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    if (!".!?…".includes(text[i]!)) continue;
    const next = text[i + 1];
    if (next !== undefined && next !== " " && next !== "\n") continue;
    sentences.push(text.slice(from, i + 1).trim());
    from = i + 1;
  }
  if (text.slice(from).trim() !== "") sentences.push(text.slice(from).trim());
  const out: string[] = [];
  for (const sentence of sentences) {
    const last = out.at(-1);
    if (last !== undefined && last.length + 1 + sentence.length <= chunkChars) out[out.length - 1] = `${last} ${sentence}`;
    else out.push(sentence);
  }
  return out;
}

// Every occurrence of `query` in `text`, ignoring case, as marked pieces.
export function mark(text: string, query: string): Piece[] {
  const q = query.toLowerCase();
  if (q === "") return [{ text, mark: false }];
  const pieces: Piece[] = [];
  let plain = 0;
  for (let i = 0; i + query.length <= text.length; ) {
    if (text.slice(i, i + query.length).toLowerCase() === q) {
      if (i > plain) pieces.push({ text: text.slice(plain, i), mark: false });
      pieces.push({ text: text.slice(i, i + query.length), mark: true });
      i += query.length;
      plain = i;
    } else i++;
  }
  if (plain < text.length) pieces.push({ text: text.slice(plain), mark: false });
  return pieces;
}

const matches = (pieces: Piece[]) => pieces.some((p) => p.mark);

// The sections as the transcript shows them: lines of whole sentences carrying the moments said
// over them, kept only where they match the search (sections left empty are dropped).
// The search is matched as typed (its blanks included); one of blanks only searches nothing.
export const searched = (query: string): string => (query.trim() === "" ? "" : query);

export function shownSections(sections: readonly Section[], moments: readonly Moment[], query: string): ShownSection[] {
  const q = searched(query);
  const all = sections.flatMap((s) => s.paragraphs);
  let next = 0;
  let index = 0;
  const out: ShownSection[] = [];
  for (const { paragraphs, ...section } of sections) {
    const lines: Line[] = [];
    for (const paragraph of paragraphs) {
      const until = all[++index]?.startMs ?? Infinity;
      const cleaned = cleanTranscript(paragraph.text);
      // Cleaning changes the text's length a little: places are taken in proportion.
      const scale = cleaned.length > 0 ? paragraph.text.length / cleaned.length : 1;
      let offset = 0;
      const said = chunks(cleaned).map((text, i) => {
        offset = cleaned.indexOf(text, offset);
        const fromMs = i === 0 ? paragraph.startMs : timeAt(paragraph, Math.round(offset * scale));
        offset += text.length;
        return { text, fromMs };
      });
      said.forEach(({ text, fromMs }, i) => {
        // A line carries the moments said over it, up to the next line (the first line also
        // those before it); none reaches past the next paragraph's start.
        const to = Math.min(said[i + 1]?.fromMs ?? Infinity, until);
        const carried: Moment[] = [];
        while (next < moments.length && moments[next]!.atMs < to) carried.push(moments[next++]!);
        lines.push({
          id: `${paragraph.id}:${i}`,
          startMs: paragraph.startMs,
          fromMs,
          // Each line shows when it was said, not only its paragraph's start.
          stamp: stamp(fromMs),
          speaker: speakerLabel(paragraph),
          text,
          pieces: mark(text, q),
          moments: carried,
        });
      });
    }
    const kept = q === "" ? lines : lines.filter((l) => matches(l.pieces));
    if (kept.length > 0) out.push({ ...section, lines: kept });
  }
  return out;
}

// The line the transcript is focused on: the line said at the moment, that is the first line of
// the first paragraph that starts at it, else the last line begun by then.
export function focusedLine(sections: readonly ShownSection[], focusMs: number | null): string | null {
  if (focusMs === null) return null;
  let found: string | null = null;
  for (const s of sections) {
    for (const l of s.lines) {
      if (l.startMs === focusMs && l.fromMs === focusMs) return l.id;
      if (l.fromMs <= focusMs) found = l.id;
    }
  }
  return found;
}

export function passagesText(count: number, query: string): string {
  if (count === 0) return "Nothing in the lecture matches.";
  return `${count} ${count === 1 ? "passage say" : "passages say"} “${query}”`;
}
