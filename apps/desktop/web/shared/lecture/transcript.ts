import type { MessageOf, RosterEntry } from "./schemas";
import type { Arrival, ArrivalWord, LectureState, Paragraph } from "./state";

type Transcript = LectureState["transcript"];

// A final token joins the paragraph before it when it is the same voice, follows within this gap
// after it and keeps the paragraph within this span.
const JOIN_GAP_MS = 15_000;
const JOIN_SPAN_MS = 60_000;

export function foldTokens(transcript: Transcript, tokens: MessageOf<"tokens">["tokens"]): Transcript {
  const paragraphs = [...transcript.paragraphs];
  let hadFinal = false;
  const pending: string[] = [];
  for (const token of tokens) {
    if (!token.is_final) {
      pending.push(token.text);
      continue;
    }
    hadFinal = true;
    const words = token.text.trim();
    if (words === "") continue;
    const speaker = token.speaker ?? null;
    const role = token.role ?? "unknown";
    const last = paragraphs[paragraphs.length - 1];
    if (
      last &&
      last.speaker === speaker &&
      last.role === role &&
      token.start_ms - last.endMs < JOIN_GAP_MS &&
      token.end_ms - last.startMs < JOIN_SPAN_MS
    ) {
      paragraphs[paragraphs.length - 1] = { ...last, text: `${last.text} ${words}`, endMs: token.end_ms };
      continue;
    }
    paragraphs.push({
      startMs: token.start_ms,
      endMs: token.end_ms,
      speaker,
      text: words,
      // An empty segment id names no segment.
      segmentId: token.segment_id || null,
      role,
      name: token.name ?? null,
    });
  }
  let tail = transcript.tail;
  if (pending.length > 0) tail = pending.join("").trim();
  else if (hadFinal) tail = "";
  return { paragraphs, tail };
}

export function relabel(paragraphs: readonly Paragraph[], roster: ReadonlyMap<string, RosterEntry>): readonly Paragraph[] {
  let changed = false;
  const out = paragraphs.map((p) => {
    if (p.speaker === null) return p;
    const entry = roster.get(p.speaker);
    if (!entry || p.role === "video") return p;
    const name = entry.role === "student" ? entry.name : null;
    if (p.role === entry.role && p.name === name) return p;
    changed = true;
    return { ...p, role: entry.role, name };
  });
  return changed ? out : paragraphs;
}

export const lineId = (p: Paragraph): string => `${p.startMs}-${p.speaker ?? ""}`;

const wordsOf = (text: string): string[] => text.split(/\s+/).filter((w) => w !== "");
const foldWord = (w: string): string => w.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

// Keys for the words of the newest line and the tail. A word keeps the key of the word at its place
// in the previous list when the two read the same (the last old word also when it grew, as words
// still being heard do); every other word gets a fresh key from `next`.
export function arrivalOf(
  previous: Arrival,
  previousTranscript: Transcript,
  transcript: Transcript,
  next: () => string,
): Arrival {
  const last = transcript.paragraphs[transcript.paragraphs.length - 1];
  const line = last ? lineId(last) : null;
  const old = previous.words;
  // The usual step: the same line grew by words added at its end. Its words up to the old end are
  // the old ones, keys and all, so only what was added is read (a long line costs nothing more).
  const before = previousTranscript.paragraphs[previousTranscript.paragraphs.length - 1];
  // The tail's words come last: count them from the end.
  let oldFinals = old.length;
  while (oldFinals > 0 && old[oldFinals - 1]!.tail) oldFinals--;
  let kept: ArrivalWord[] = [];
  let text = last?.text ?? "";
  if (last && before && line === previous.line && lineId(before) === line && oldFinals > 0 && last.text.startsWith(before.text)) {
    const added = last.text.slice(before.text.length);
    if ((added === "" || /^\s/.test(added)) && before.text.endsWith(old[oldFinals - 1]!.word)) {
      kept = old.slice(0, oldFinals);
      text = added;
    }
  }
  const fresh: { word: string; tail: boolean }[] = [
    ...wordsOf(text).map((word) => ({ word, tail: false })),
    ...wordsOf(transcript.tail).map((word) => ({ word, tail: true })),
  ];
  // When the line changed, the old line's own words are gone from the newest line: what may carry
  // over is what was then still the tail, or the words of paragraphs finished since.
  let offset = kept.length;
  if (line !== previous.line) {
    offset = old.filter((w) => !w.tail).length;
    const since = transcript.paragraphs.length - previousTranscript.paragraphs.length - 1;
    const skipped = transcript.paragraphs.slice(Math.max(0, transcript.paragraphs.length - 1 - since), -1);
    // Words of the paragraphs completed between the two lines came from the old tail too.
    offset += skipped.reduce((n, p) => n + wordsOf(p.text).length, 0);
  }
  const words = kept;
  fresh.forEach(({ word, tail }, i) => {
    const at = old[offset + i];
    if (at) {
      const a = foldWord(at.word);
      const b = foldWord(word);
      const lastOld = offset + i === old.length - 1;
      if (a === b || (lastOld && a !== "" && b.startsWith(a))) return void words.push({ key: at.key, word, tail });
    }
    words.push({ key: next(), word, tail });
  });
  return { line, words };
}
