import type { Lecture } from "../../../shared/api";
import type { ChatStep } from "./rest";

// The stand-in's own chat answer: it quotes the transcript line that shares the most words with
// the question, cites it, adds a little math, and streams in small pieces as a real answer does.

const PIECE = 14;
const PAUSE_MS = 30;

const words = (text: string) => new Set(text.toLowerCase().match(/\p{L}{4,}/gu) ?? []);

export function chatAnswerFor(lecture: Lecture, question: string): ChatStep[] {
  if (lecture.segments.length === 0) return [{ event: { type: "error", reason: "no_transcript" } }];
  const asked = words(question);
  const overlap = (text: string) => [...words(text)].filter((w) => asked.has(w)).length;
  const cited = lecture.segments.reduce((best, s) => (overlap(s.text) > overlap(best.text) ? s : best));
  const text =
    `From the lecture: “${cited.text}”\n\n` +
    "In symbols, an eigenvector \\(v \\ne 0\\) of \\(A\\) keeps its direction, \\(A v = \\lambda v\\), " +
    "and the eigenvalues are the roots of\n\\[\\det(A - \\lambda I) = 0.\\]\n\n" +
    "| matrix | eigenvalues |\n|---|---|\n| $$\\begin{pmatrix} 2 & 0 \\\\ 0 & 3 \\end{pmatrix}$$ | 2 and 3 |";
  const steps: ChatStep[] = [];
  for (let at = 0; at < text.length; at += PIECE) {
    steps.push({ pauseMs: PAUSE_MS }, { event: { type: "delta", text: text.slice(at, at + PIECE) } });
  }
  steps.push({ pauseMs: PAUSE_MS }, { event: { type: "done", citations_ms: [cited.start_ms], invented_ms: [] } });
  return steps;
}
