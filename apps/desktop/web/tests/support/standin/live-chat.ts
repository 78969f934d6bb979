import type { Segment } from "../../../shared/api";
import type { ChatStep } from "./rest";

// The lecture chat while the lecture still records: it answers from what the live session has heard
// so far, as the service does. The main window's ready questions get their own kind of answer
// (catch me up, help me answer, what is due); anything else quotes the line that shares the most
// words with the question. Nothing heard yet is the service's "no_transcript".

const PIECE = 14;
const PAUSE_MS = 30;
const CATCH_UP_MS = 5 * 60_000;

const words = (text: string) => new Set(text.toLowerCase().match(/\p{L}{4,}/gu) ?? []);
// Lines that say something is due: a date, a test, a piece of work.
const DUE = /\b(due|friday|monday|tuesday|wednesday|thursday|exam|quiz|test|problem set|homework|deadline)\b/i;

function stamp(ms: number): string {
  const s = Math.floor(ms / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}` : `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

// "mm:ss" or "h:mm:ss" as milliseconds, or null.
function stampMs(text: string): number | null {
  const parts = text.split(":").map(Number);
  if (parts.some((n) => !Number.isInteger(n))) return null;
  return parts.reduce((total, n) => total * 60 + n, 0) * 1000;
}

interface Answer {
  text: string;
  cited: number[];
}

function catchUp(heard: Segment[]): Answer {
  const end = heard.at(-1)!.end_ms;
  const recent = heard.filter((s) => s.end_ms >= end - CATCH_UP_MS);
  const now = recent.at(-1)!;
  const before = recent.slice(0, -1).slice(-4);
  const text = [
    `**Where the class is now:** “${now.text}”`,
    ...(before.length > 0 ? ["", "**The last few minutes:**", ...before.map((s) => `- ${s.text} (${stamp(s.start_ms)})`)] : []),
  ].join("\n");
  return { text, cited: [...before, now].map((s) => s.start_ms) };
}

function helpAnswer(heard: Segment[], message: string): Answer {
  const at = message.match(/asked at (\d+(?::\d{2}){1,2})/)?.[1];
  const atMs = at ? stampMs(at) : null;
  const questions = heard.filter((s) => s.text.trim().endsWith("?"));
  const asked = (atMs !== null ? questions.filter((s) => s.start_ms <= atMs + 1000).at(-1) : undefined) ?? questions.at(-1) ?? heard.at(-1)!;
  const after = heard.filter((s) => s.start_ms > asked.start_ms).slice(0, 2);
  const text = [
    `The question: “${asked.text}”`,
    "",
    after.length > 0
      ? `You could say: ${after.map((s) => s.text).join(" ")}`
      : "You could say what the lecture has just built up to, in your own words, and ask whether that is the idea.",
  ].join("\n");
  return { text, cited: [asked, ...after].map((s) => s.start_ms) };
}

function dueAnswer(heard: Segment[]): Answer {
  const due = heard.filter((s) => DUE.test(s.text));
  if (due.length === 0) return { text: "Nothing has been said to be due so far, and nothing about an exam.", cited: [] };
  return { text: ["Said so far:", ...due.map((s) => `- “${s.text}” (${stamp(s.start_ms)})`)].join("\n"), cited: due.map((s) => s.start_ms) };
}

function nearest(heard: Segment[], question: string): Answer {
  const asked = words(question);
  const overlap = (text: string) => [...words(text)].filter((w) => asked.has(w)).length;
  const cited = heard.reduce((best, s) => (overlap(s.text) > overlap(best.text) ? s : best));
  return { text: `From the lecture so far: “${cited.text}”`, cited: [cited.start_ms] };
}

export function liveChatAnswerFor(heard: Segment[], message: string): ChatStep[] {
  if (heard.length === 0) return [{ event: { type: "error", reason: "no_transcript" } }];
  const answer = message.startsWith("Catch me up") ? catchUp(heard)
    : message.startsWith("Help me answer") ? helpAnswer(heard, message)
    : message.startsWith("Has anything been said to be due") ? dueAnswer(heard)
    : nearest(heard, message);
  const steps: ChatStep[] = [];
  for (let at = 0; at < answer.text.length; at += PIECE) {
    steps.push({ pauseMs: PAUSE_MS }, { event: { type: "delta", text: answer.text.slice(at, at + PIECE) } });
  }
  steps.push({ pauseMs: PAUSE_MS }, { event: { type: "done", citations_ms: [...new Set(answer.cited)], invented_ms: [] } });
  return steps;
}
