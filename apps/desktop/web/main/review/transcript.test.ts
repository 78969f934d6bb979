import { describe, expect, it } from "vitest";
import { transcriptText } from "./copy";
import { momentsOf } from "./moments";
import { paragraphsOf } from "./paragraphs";
import { chunks, focusedLine, partsOf, passagesText, sectionsOf, shownSections } from "./sections";
import { idea, min, notesOf, seg } from "./testing";

describe("paragraphs", () => {
  it.each([
    ["14 s after the paragraph's end", [seg(0, 5_000, "a"), seg(19_000, 22_000, "b")], ["a b"]],
    ["15 s after it", [seg(0, 5_000, "a"), seg(20_000, 22_000, "b")], ["a", "b"]],
    ["would span 60 s", [seg(0, 20_000, "a"), seg(25_000, 45_000, "b"), seg(50_000, 60_000, "c")], ["a b", "c"]],
    ["another speaker", [seg(0, 5_000, "a"), seg(6_000, 8_000, "b", { speaker: "S2" })], ["a", "b"]],
    ["another role", [seg(0, 5_000, "a"), seg(6_000, 8_000, "b", { role: "student" })], ["a", "b"]],
    ["a blank segment between", [seg(0, 5_000, " a "), seg(6_000, 7_000, "  "), seg(8_000, 9_000, "b")], ["a b"]],
  ])("a segment %s", (_, segments, texts) => {
    expect(paragraphsOf(segments).map((p) => p.text)).toEqual(texts);
  });

  it("keys paragraphs by their place, and keeps a segment only of a speaker not the professor", () => {
    const ps = paragraphsOf([
      seg(0, 1_000, "a"),
      seg(0, 1_000, "b", { speaker: "S2", role: "student", student_name: "Ada", id: "x" }),
      seg(20_000, 21_000, "c", { role: "unknown", id: "y" }),
    ]);
    expect(ps.map((p) => [p.id, p.speaker, p.name, p.segmentId, p.stamp])).toEqual([
      ["p0", "professor", null, null, "00:00"],
      ["p1", "student", "Ada", "x", "00:00"],
      ["p2", null, null, "y", "00:20"],
    ]);
  });
});

// Paragraphs at 0:00, 1:00, ... each 20 s long, and two timed ideas and one untimed.
const lecture = () => {
  const paragraphs = paragraphsOf([0, 1, 2, 3, 4].map((m) => seg(min(m), min(m, 20), `Said in minute ${m}.`)));
  const notes = notesOf({ ideas: [idea("Bases", min(3, 30)), idea("Untimed", null), idea("Vectors", min(1, 10))] });
  return { paragraphs, notes, sections: sectionsOf(paragraphs, partsOf(notes)) };
};

describe("sections", () => {
  it("makes timed ideas the parts, with the opening before them and a part taking the paragraph it begins in", () => {
    const { sections } = lecture();
    expect(sections.map((s) => [s.number, s.title, s.span, s.gist, s.paragraphs.map((p) => p.stamp)])).toEqual([
      [null, "Opening", "00:00 – 01:10", null, ["00:00"]],
      [1, "Vectors", "01:10 – 03:30", "Vectors in short.", ["01:00", "02:00"]],
      [2, "Bases", "03:30 – 04:00", "Bases in short.", ["03:00", "04:00"]],
    ]);
    expect(sections.map((s) => s.id)).toEqual(["opening", "idea:2", "idea:0"]);
  });

  it("finds a search in any case, marks every place and drops sections without it", () => {
    const paragraphs = paragraphsOf([seg(0, 1_000, "Nothing here."), seg(min(2), min(2, 5), "An EIGENvalue, eigenvalues: eigen.")]);
    const sections = sectionsOf(paragraphs, partsOf(notesOf({ ideas: [idea("Part", min(1))] })));
    const shown = shownSections(sections, [], "Eigen");
    expect(shown.map((s) => s.title)).toEqual(["Part"]);
    expect(shown[0]!.lines[0]!.pieces).toEqual([
      { text: "An ", mark: false },
      { text: "EIGEN", mark: true },
      { text: "value, ", mark: false },
      { text: "eigen", mark: true },
      { text: "values: ", mark: false },
      { text: "eigen", mark: true },
      { text: ".", mark: false },
    ]);
    expect(shownSections(sections, [], "matrix")).toEqual([]);
    // As typed, blanks included: "eigen " is in no word here; blanks alone search nothing.
    expect(shownSections(sections, [], " eigen")[0]!.lines[0]!.pieces.filter((p) => p.mark).map((p) => p.text)).toEqual([" EIGEN", " eigen", " eigen"]);
    expect(shownSections(sections, [], "eigen ")).toEqual([]);
    expect(shownSections(sections, [], "   ")).toEqual(shownSections(sections, [], ""));
    expect([passagesText(1, "x"), passagesText(2, "x"), passagesText(0, "x")]).toEqual([
      "1 passage say “x”", "2 passages say “x”", "Nothing in the lecture matches.",
    ]);
  });

  it("focuses the paragraph holding the moment and hangs moments on the lines said over them", () => {
    const { sections, notes } = lecture();
    const moments = momentsOf(
      [{ id: "m", atMs: min(2, 30), text: null, anchorsMs: [] }],
      [{ id: "c", trigger: "question", atMs: 0, concept: "x" }],
      notes,
    );
    const shown = shownSections(sections, moments, "");
    expect(focusedLine(shown, min(2, 40))).toBe("p2:0");
    expect(focusedLine(shown, null)).toBeNull();
    const carrying = shown.flatMap((s) => s.lines).filter((l) => l.moments.length > 0);
    expect(carrying.map((l) => [l.id, l.moments.map((m) => m.id)])).toEqual([["p0:0", ["c"]], ["p2:0", ["m"]]]);
  });

  // One paragraph of three segments, each a line of its own (two would pass 240 characters), then
  // two paragraphs of two speakers that start at the same moment.
  it.each([
    ["at the paragraph's start", 0, "p0:0"],
    ["inside its second segment", 15_000, "p0:1"],
    ["near its end", 29_000, "p0:2"],
    ["at the start two paragraphs share", 40_000, "p1:0"],
    ["inside the later of them", 41_000, "p2:0"],
  ])("focuses the line said %s", (_, ms, line) => {
    const said = (n: number) => `${"Sentence number ".repeat(8)}${n} of the lecture.`;
    const paragraphs = paragraphsOf([
      seg(0, 10_000, said(1)), seg(10_000, 20_000, said(2)), seg(20_000, 30_000, said(3)),
      seg(40_000, 45_000, "The first speaker begins here.", { speaker: "S2", role: "student" }),
      seg(40_000, 42_000, "And the second one too.", { speaker: "S3", role: "student" }),
    ]);
    const shown = shownSections(sectionsOf(paragraphs, []), [], "");
    expect(shown[0]!.lines.map((l) => [l.id, l.stamp])).toEqual([["p0:0", "00:00"], ["p0:1", "00:10"], ["p0:2", "00:20"], ["p1:0", "00:40"], ["p2:0", "00:40"]]);
    expect(focusedLine(shown, ms)).toBe(line);
  });

  it("cuts text into whole sentences of at most 240 characters", () => {
    const a = `${"a".repeat(150)}.`;
    const b = `${"b".repeat(80)}!`;
    const long = `${"c".repeat(300)}?`;
    expect(chunks(`${a} ${b} ${a} ${long} end`)).toEqual([`${a} ${b}`, a, long, "end"]);
    expect(chunks("e.g.this stays. Two")).toEqual(["e.g.this stays. Two"]);
  });
});

describe("moments", () => {
  it("labels each moment and asks its question, in time order", () => {
    const notes = notesOf({
      alerts: [
        { text: "Due Friday", anchor_ms: min(9), what: "Problem set 3", when: "Friday" },
        { text: "Exam", anchor_ms: min(1), what: "", when: "" },
      ],
    });
    const moments = momentsOf(
      [{ id: "m1", atMs: min(5), text: null, anchorsMs: [] }],
      [
        { id: "c1", trigger: "question", atMs: min(2), concept: "Rank" },
        { id: "c2", trigger: "name", atMs: min(3), concept: "Rank" },
        { id: "c3", trigger: "assist", atMs: min(4), concept: "Kernels" },
      ],
      notes,
    );
    expect(moments.map((m) => [m.id, m.stamp, m.kind, m.label, m.ask, m.question])).toEqual([
      ["due:1", "01:00", "due", "Deadline", "What’s on it?", "What's due for Deadline, and what does it cover?"],
      ["c1", "02:00", "question", "Question to the room", "Help me answer", "Help me answer the question put to the room at 02:00."],
      ["c2", "03:00", "name", "Your name", "How to answer", "I was called on at 03:00. What was I asked, and how could I answer?"],
      ["c3", "04:00", "assist", "Help me answer: Kernels", "Explain it again", "Explain again what came up at 04:00: Kernels."],
      ["m1", "05:00", "lost", "You got lost", "Explain it again", "Explain again what was said around 05:00, where I got lost."],
      ["due:0", "09:00", "due", "Problem set 3", "What’s on it?", "What's due for Problem set 3, and what does it cover?"],
    ]);
  });
});

describe("the copied transcript", () => {
  it("has its head, one block per section and a final line break", () => {
    const paragraphs = paragraphsOf([
      seg(0, 4_000, "Good morning."),
      seg(5_000, 8_000, "Is it -- really?", { speaker: "S2", role: "student", student_name: "Ada" }),
      seg(min(1, 30), min(1, 40), "Eigen."),
      seg(min(1, 45), min(1, 50), "Clip.", { speaker: "S3", role: "video" }),
    ]);
    const sections = sectionsOf(paragraphs, partsOf(notesOf({ ideas: [idea("Eigenvalues", min(1, 35))] })));
    const head = { title: "Eigenvalues", lecture: "Linear Algebra", day: "Mar 2", minutes: 2 };
    expect(transcriptText(head, sections)).toBe(
      "Eigenvalues\nLinear Algebra · Mar 2 · 2 min\n\n\n" +
        "Opening (00:00 – 01:35)\n\n00:00  Good morning.\n\n00:05  Ada: Is it — really?\n\n\n" +
        "1. Eigenvalues (01:35 – 01:45)\n\n01:30  Eigen.\n\n01:45  Video: Clip.\n",
    );
    expect(transcriptText(head, sections, false)).toContain("00:05  Student: Is it — really?");
  });
});
