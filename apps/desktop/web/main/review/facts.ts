import type { Notes } from "../../shared/api";
import { ideaAt, type LostMarker } from "./moments";
import { clean, stamp } from "./text";

// The four facts the Ask tab starts with, each a question to ask about the lecture.

export interface AskFact {
  key: "due" | "lost" | "recap" | "quiz";
  eyebrow: string;
  value: string;
  detail: string;
  chip: string;
  ask: string;
  label: string;
}

// "1 idea", "2 ideas".
export const count = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

function due(notes: Notes | null): AskFact {
  const base = { key: "due" as const, eyebrow: "What’s due", label: "Ask what’s due" };
  const alerts = notes?.alerts ?? [];
  const alert = alerts.find((a) => a.when !== "") ?? alerts[0];
  if (!alert) {
    return { ...base, value: "Nothing", detail: "Nothing was said", chip: "Nothing due", ask: "Was anything said about homework, deadlines or the exam?" };
  }
  const said = `Said at ${stamp(alert.anchor_ms)}`;
  return {
    ...base,
    value: alert.when || alert.what,
    detail: alert.when ? alert.what || said : said,
    chip: alert.when ? `Due ${alert.when}` : alert.what,
    ask: `What's due for ${alert.what}${alert.when ? ` on ${alert.when}` : ""}, and what does it cover?`,
  };
}

function lost(notes: Notes | null, markers: readonly LostMarker[]): AskFact {
  const base = { key: "lost" as const, eyebrow: "Got lost", label: "Ask about where you got lost" };
  const sorted = [...markers].sort((a, b) => a.atMs - b.atMs);
  const first = sorted[0];
  if (!first) {
    return { ...base, value: "Never", detail: "You kept up", chip: "Never lost", ask: "Which part of this lecture do students usually find hardest?" };
  }
  const at = stamp(first.atMs);
  const index = notes ? ideaAt(notes, first.atMs) : null;
  const title = index === null ? null : clean(notes!.ideas[index]!.title);
  const ask = `Explain again what was said around ${at}, where I got lost${title ? ` (${title})` : ""}.`;
  if (sorted.length === 1) return { ...base, value: at, detail: title || "Explain it again", chip: `Lost at ${at}`, ask };
  return { ...base, value: `${sorted.length} times`, detail: `First at ${at}`, chip: `Lost ${sorted.length} times`, ask };
}

function quizDetail(notes: Notes | null): string {
  const terms = notes?.terms ?? [];
  if (terms.length === 0) return "Test yourself";
  return terms.slice(0, 2).map((t) => t.term).join(", ") + (terms.length > 2 ? "…" : "");
}

function quizValue(notes: Notes | null): string {
  if (notes && notes.terms.length > 0) return count(notes.terms.length, "term");
  if (notes && notes.check.length > 0) return count(notes.check.length, "question");
  return "Quiz";
}

export function askFacts(notes: Notes | null, markers: readonly LostMarker[]): AskFact[] {
  const ideas = notes?.ideas.length ?? 0;
  return [
    due(notes),
    lost(notes, markers),
    {
      key: "recap", eyebrow: "Recap", value: ideas > 0 ? count(ideas, "idea") : "Recap", detail: "Walk me through it", chip: "Recap",
      ask: "Walk me through this lecture in two minutes.", label: "Ask for a recap",
    },
    {
      key: "quiz", eyebrow: "Quiz", value: quizValue(notes), detail: quizDetail(notes), chip: "Quiz me",
      ask: "Quiz me on this lecture, one question at a time.", label: "Ask to be quizzed",
    },
  ];
}
