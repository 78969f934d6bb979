import { describe, expect, it } from "vitest";
import { heardSinceName } from "./heard";
import { initialLectureState, type LectureState, type Paragraph } from "./state";
import type { Card } from "./schemas";

const para = (text: string, startMs: number, endMs: number): Paragraph =>
  ({ text, startMs, endMs, speaker: null, segmentId: null, role: "professor", name: null });

const withTranscript = (paragraphs: Paragraph[], tail = ""): LectureState => ({ ...initialLectureState, transcript: { paragraphs, tail } });

const nameCard = (at: number, extra: Partial<Card> = {}): Card =>
  ({ trigger: "name", at_ms: at, concept: "", context: "", fragments: [], lookup: "thinking", name: "Jasmin Ortiz", ...extra });

const spell = (first: string) => [first, `${first}e`];

describe("words heard since the name", () => {
  const words = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `w${from + i}`).join(" ");

  it.each([
    ["starts at the name's spelling", [para("so then Jasmine what is it", 0, 6000)], "", 3000, "Jasmine what is it"],
    ["needs a capital", [para("so then jasmine what is it", 0, 6000)], "", 6000, ""],
    ["folds accents and punctuation", [para("okay Jásmin, tell us", 0, 4000)], "", 1000, "Jásmin, tell us"],
    ["falls back to the tail", [para("old", 0, 1000)], "Jasmin are you there", 10_000, "Jasmin are you there"],
    ["places the time by proportion when no name is heard", [para(words(10), 0, 10_000)], "", 9000, "w10"],
    ["keeps the earlier name over one far later", [para(`Jasmin ${words(8)} Jasmin again`, 0, 10_000)], "", 0, `Jasmin ${words(8)} Jasmin again`],
    ["shows the last 30 words", [para(`Jasmin ${words(40)}`, 0, 1000)], "", 0, words(30, 11)],
  ])("%s", (_, paragraphs, tail, at, expected) => {
    expect(heardSinceName(withTranscript(paragraphs, tail), nameCard(at), spell) ?? "").toBe(expected);
  });

  it.each([
    ["a card with context", { context: "Asked about X" }],
    ["a real card", { lookup: undefined }],
    ["a question card", { trigger: "question" as const }],
  ])("gives nothing for %s", (_, extra) => {
    const { lookup, ...rest } = nameCard(0, extra as Partial<Card>);
    const card = ("lookup" in extra && extra.lookup === undefined ? rest : { ...rest, lookup }) as Card;
    expect(heardSinceName(withTranscript([para("Jasmin hi", 0, 100)]), card, spell)).toBeNull();
  });
});
