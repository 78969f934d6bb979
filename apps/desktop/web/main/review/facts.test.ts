import { describe, expect, it } from "vitest";
import { askFacts } from "./facts";
import { idea, min, notesOf } from "./testing";

const marker = (atMs: number) => ({ id: `m${atMs}`, atMs, text: null, anchorsMs: [] });
const pick = (f: ReturnType<typeof askFacts>[number]) => [f.value, f.detail, f.chip, f.ask];

describe("the ask facts", () => {
  const notes = notesOf({
    ideas: [idea("Vectors", 0), idea("Eigenvalues", min(10))],
    terms: ["Rank", "Kernel", "Span"].map((term) => ({ term, definition: "", at_ms: null })),
    alerts: [
      { text: "Soon", anchor_ms: min(3), what: "Quiz 1", when: "" },
      { text: "Friday", anchor_ms: min(50), what: "Problem set 3", when: "Friday" },
    ],
  });

  it("names the idea the student got lost in by its cleaned title", () => {
    const marked = notesOf({ ideas: [idea("The **\\mathbf{rank}** of $A$", 0)] });
    const lost = askFacts(marked, [marker(min(1))])[1]!;
    expect([lost.detail, lost.ask]).toEqual(["The rank of A", "Explain again what was said around 01:00, where I got lost (The rank of A)."]);
  });

  it("reads the lecture's notes and lost markers", () => {
    const [due, lost, recap, quiz] = askFacts(notes, [marker(min(40, 2)), marker(min(12, 30))]);
    expect(pick(due!)).toEqual(["Friday", "Problem set 3", "Due Friday", "What's due for Problem set 3 on Friday, and what does it cover?"]);
    expect(pick(lost!)).toEqual([
      "2 times", "First at 12:30", "Lost 2 times", "Explain again what was said around 12:30, where I got lost (Eigenvalues).",
    ]);
    expect(pick(recap!)).toEqual(["2 ideas", "Walk me through it", "Recap", "Walk me through this lecture in two minutes."]);
    expect(pick(quiz!)).toEqual(["3 terms", "Rank, Kernel…", "Quiz me", "Quiz me on this lecture, one question at a time."]);
  });

  it.each([
    ["no notes and no markers", null, [], ["Nothing", "Nothing was said", "Nothing due"], ["Never", "You kept up", "Never lost"], "Recap", "Quiz"],
    [
      "one marker before any idea, an alert without a when, one check",
      notesOf({ ideas: [idea("Late", min(30))], check: [{ question: "q", answer: "a" }], alerts: [{ text: "x", anchor_ms: min(3), what: "Essay", when: "" }] }),
      [marker(min(5))],
      ["Essay", "Said at 03:00", "Essay"],
      ["05:00", "Explain it again", "Lost at 05:00"],
      "1 idea",
      "1 question",
    ],
  ])("with %s", (_, n, markers, due, lost, recap, quiz) => {
    const facts = askFacts(n, markers);
    expect(pick(facts[0]!).slice(0, 3)).toEqual(due);
    expect(pick(facts[1]!).slice(0, 3)).toEqual(lost);
    expect(facts[2]!.value).toBe(recap);
    expect(facts[3]!.value).toBe(quiz);
  });

  it("asks about the one lost marker without an idea when none came before it", () => {
    expect(askFacts(null, [marker(min(5))])[1]!.ask).toBe("Explain again what was said around 05:00, where I got lost.");
  });
});
