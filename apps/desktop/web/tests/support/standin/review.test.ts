import { describe, expect, it } from "vitest";
import { R, type Segment } from "../../../shared/api";
import { paragraphsOf } from "../../../main/review/paragraphs";
import { partsOf, sectionsOf } from "../../../main/review/sections";
import { firstDeck } from "./fixtures";
import { lectureScript } from "./lecture-script";
import { notesFrom, slidesFrom, type SlideShown } from "./review";

// The scripted lecture as the stand-in keeps it: its final lines as segments, and its slides as
// they came.
function played(pace = 1) {
  const pass = lectureScript({ studentName: "Ben Ames", decks: [firstDeck], pass: 0, startMs: 0 }, pace);
  const segments: Segment[] = [];
  const shown: SlideShown[] = [];
  for (const step of pass.steps) {
    const m = step.message as { type: string; tokens?: { text: string; start_ms: number; end_ms: number; is_final: boolean; speaker: string; role: Segment["role"] }[]; deck_id?: string; n?: number };
    for (const t of m.tokens ?? []) {
      if (t.is_final) segments.push({ id: `s${segments.length}`, seq: segments.length, start_ms: t.start_ms, end_ms: t.end_ms, speaker: t.speaker, role: t.role, student_name: null, text: t.text, is_final: true });
    }
    if (m.type === "slide_now") shown.push({ deck_id: m.deck_id!, n: m.n!, at_ms: step.atMs });
  }
  return { segments: segments.sort((a, b) => a.start_ms - b.start_ms), shown };
}

describe("the review the stand-in writes after a lecture", () => {
  it("writes notes with timed ideas and what is due", () => {
    const { segments } = played();
    const notes = R.notes.parse(notesFrom(segments));
    expect(notes.ideas.map((i) => [i.title, i.at_ms])).toEqual([
      ["Eigenvectors keep their direction", 6_000],
      ["The characteristic polynomial", 29_000],
      ["Rotations have no real eigenvalues", 45_000],
    ]);
    expect(notes.alerts).toEqual([expect.objectContaining({ what: "Problem set 3", when: "Friday", anchor_ms: 82_000 })]);
    expect(notesFrom([])).toBeNull();
  });

  // Each idea begins after somebody else spoke, so the review's transcript has a part for each
  // (a part that begins inside a paragraph takes it, and of two the later one would).
  it.each([["the lecture `make run` plays", 1], ["the end-to-end tests' quick one", 0.25]])("gives every idea its own part in %s", (_, pace) => {
    const { segments } = played(pace);
    const parts = partsOf(notesFrom(segments));
    expect(sectionsOf(paragraphsOf(segments), parts).map((s) => s.title)).toEqual(parts.map((p) => p.title));
  });

  it("lines the slides shown up with what was said over each", () => {
    const { segments, shown } = played();
    const slides = R.lectureSlides.parse(slidesFrom([firstDeck], shown, segments, "guess"));
    expect(slides.decks).toEqual([{ deck: firstDeck, picked_by: "guess" }]);
    expect(slides.slides.map((s) => [s.n, s.at_ms, s.said.length])).toEqual([[1, 400, 1], [2, 6_000, 3], [3, 29_000, 3], [4, 82_000, 1]]);
    expect(slides.slides[0]!.said[0]!.text).toBe("Good morning. Today we look at eigenvalues and why they matter.");
  });
});
