import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { card, recording, token, tokens } from "../../shared/lecture/fixtures";
import { initialLectureState } from "../../shared/lecture/state";
import { buildLines, lineAt, readyQuestions, slideMarkers, stateText, type Line } from "./lines";
import { RowHeights, thirdDown } from "./rows";
import { shareBounds, snapShare, stepShare } from "./share";

describe("transcript lines", () => {
  function lecture() {
    const r = recording();
    r.send(tokens(
      token("Welcome", 700_000, 710_000, { role: "professor", segment_id: "g1" }),
      token("I have a question", 740_000, 748_000, { role: "student", segment_id: "g2", speaker: "S2" }),
      token("From the call", 760_000, 770_000, { role: "video", speaker: "V" }),
      token("more", 780_000, 790_000, { is_final: false }),
    ));
    r.clock.advance(0);
    r.send(card(750_000, { trigger: "question" }));
    return r;
  }

  it("labels speakers, offers the pin while recording and places card moments", () => {
    const r = lecture();
    const lines = buildLines(r.s);
    expect(lines.map((l) => [l.stamp, l.speaker, l.pin ?? null])).toEqual([
      ["11:40", null, null], ["12:20", "Student", "g2"], ["12:40", "Video", null]]);
    expect(lines[1]?.moments).toEqual([{ atMs: 750_000, trigger: "question", label: "Question to the room" }]);
    expect(lines[2]?.tail).toBe("more");
    expect(lines[2]?.words?.map((w) => w.word)).toEqual(["From", "the", "call", "more"]);
    r.status("stopping");
    expect(buildLines(r.s)[1]?.pin).toBeUndefined();
  });

  it("reuses lines whose content did not change", () => {
    const r = lecture();
    const first = buildLines(r.s);
    r.send(tokens(token("Next", 900_000, 901_000)));
    r.clock.advance(250);
    const second = buildLines(r.s, first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toBe(first[1]);
    expect(second[2]).not.toBe(first[2]); // its tail went
    expect(second).toHaveLength(4);
  });

  it("builds each change as a whole build would, taking every unchanged line from before", () => {
    const r = recording();
    type Step = [string, () => void];
    const steps: Step[] = [
      ["the first words, still heard", () => r.send(tokens(token("wel", 0, 100, { is_final: false })))],
      ["a card before any line", () => r.send(card(50, { trigger: "question" }))],
      ["the first line", () => r.send(tokens(token("Welcome", 0, 1000, { role: "professor", segment_id: "g1" })))],
      ["words joining it", () => r.send(tokens(token("back", 1000, 2000, { role: "professor" }), token("to", 2000, 2100, { is_final: false })))],
      ["a student's line", () => r.send(tokens(token("A question", 30_000, 32_000, { role: "student", speaker: "S2", segment_id: "g2" })))],
      ["a card after the newest line's start", () => r.send(card(90_000, { trigger: "name" }))],
      ["a line that takes that card's moment", () => r.send(tokens(token("Next", 80_000, 81_000, { role: "professor" })))],
      ["a line starting before the one above it", () => r.send(tokens(token("Late", 70_000, 95_000, { role: "video", speaker: "V" })))],
      ["a card between the two", () => r.send(card(75_000, { trigger: "assist" }))],
      ["the student named", () => r.send({ type: "roster", roster: { S2: { role: "student", name: "Ana" } } })],
      ["the recording stopping", () => r.status("stopping")],
    ];
    let lines: Line[] = buildLines(r.s);
    for (const [what, step] of steps) {
      step();
      r.clock.advance(250);
      const next = buildLines(r.s, lines);
      expect(next, what).toEqual(buildLines(r.s));
      const before = new Map(lines.map((l) => [l.id, l]));
      // The newest line's keyed words are new with each change of the transcript.
      for (const l of next.slice(0, -1)) {
        const old = before.get(l.id);
        if (old && isDeepStrictEqual(old, l)) expect(l, `${what}: ${l.id}`).toBe(old);
      }
      lines = next;
    }
    expect(lines.map((l) => [l.stamp, l.speaker, l.moments.map((m) => m.trigger)])).toEqual([
      ["00:00", null, ["question"]], ["00:30", "Ana", ["assist"]], ["01:20", null, []], ["01:10", "Video", ["name"]]]);
  });

  it("finds the line said at a time as a walk from the first line finds it", () => {
    const at = (ms: number) => lineAt(lines, ms)?.id;
    const lines = [0, 30, 80, 70, 90].map((s) => ({ id: String(s), startMs: s * 1000 }) as Line);
    // A line that starts before the one above it is found only once the walk reaches it.
    expect([at(-1), at(0), at(75_000), at(79_999), at(80_000), at(85_000), at(95_000)]).toEqual(
      [undefined, "0", "30", "30", "70", "70", "90"]);
  });

  it("puts the tail alone on a line of its own before any paragraph", () => {
    const lines = buildLines({ ...initialLectureState, transcript: { paragraphs: [], tail: "hel" } });
    expect(lines).toEqual([expect.objectContaining({ id: "tail", stamp: "00:00", tail: "hel" })]);
  });

  it("draws the last slide mark of a line, before the line said when it came up", () => {
    const lines = buildLines(lecture().s);
    const marks = [
      { deckId: "d", n: 1, title: null, atMs: 0 },
      { deckId: "d", n: 2, title: "Entropy", atMs: 745_000 },
      { deckId: "d", n: 3, title: null, atMs: 747_000 },
    ];
    expect(slideMarkers(marks, lines, () => "Week 3")).toEqual([
      { lineId: lines[0]?.id, text: "Slide 1 · Week 3", current: false },
      { lineId: lines[1]?.id, text: "Slide 3 · Week 3", current: true },
    ]);
  });

  it("asks about the last question card", () => {
    const r = lecture();
    expect(readyQuestions(r.s, false).map((q) => q.fact)).toEqual(["Question at 12:30", "The last 5 minutes", "Anything said so far"]);
    expect(readyQuestions(initialLectureState, true).map((q) => q.ask)).toEqual([
      "Help me answer what the professor just asked.",
      "Catch me up: what did the last 5 minutes cover, and where is the class now?",
    ]);
  });

  it.each([
    [{ status: "starting" as const }, "Starting…"],
    [{ status: "recording" as const, degraded: true, startedAt: 0 }, "Reconnecting…"],
    [{ status: "recording" as const, startedAt: 0 }, "12 min"],
    [{ status: "recording" as const }, "0 min"],
  ])("the bar reads %o as %s", (extra, text) => expect(stateText({ ...initialLectureState, ...extra }, 12 * 60_000 + 59_000)).toBe(text));
});

describe("the chat share", () => {
  const page = 1000;
  const b = shareBounds(page, 8, 180);

  it("bounds the share by the page and never divides by zero", () => {
    expect(b).toEqual({ top: 0.948, least: 0.18, usual: 0.24 });
    expect(shareBounds(0, 8, 180)).toEqual({ top: 0, least: 0, usual: 0 });
  });

  it.each([
    [0.96, 0.948], // 12 px past the top
    [0.97, 1], // 22 px past it
    [0.2, 0.18],
    [0.22, 0.24],
    [0.51234, 0.512],
  ])("snaps %f to %f", (x, snapped) => expect(snapShare(x, b, page)).toBeCloseTo(snapped, 6));

  it.each([
    [0.24, "ArrowDown", 0.18],
    [0.2, "ArrowUp", 0.24],
    [0.948, "ArrowUp", 1],
    [1, "ArrowDown", 0.948],
    [0.5, "ArrowUp", 0.55],
    [0.5, "Home", 0.18],
  ] as const)("from %f, %s goes to %f", (from, key, to) => expect(stepShare(from, key, b, page)).toBeCloseTo(to, 6));
});

describe("the transcript's row heights", () => {
  const ids = Array.from({ length: 100 }, (_, i) => `r${i}`);
  function rows() {
    const h = new RowHeights(50);
    h.setRows(ids.map((id) => ({ id })));
    return h;
  }

  it("places measured rows at their height and the rest at the average measured", () => {
    const h = rows();
    expect(h.total).toBe(5000);
    h.measure("r0", 100);
    h.measure("r1", 20);
    expect([h.offsetOf(1), h.offsetOf(2), h.offsetOf(3), h.total]).toEqual([100, 120, 180, 120 + 98 * 60]);
    expect(h.measure("r1", 20.2)).toBe(false);
    // A new width forgets the measurements and keeps their average as the guess.
    h.forget();
    expect(h.total).toBe(6000);
  });

  it.each([
    ["the top", 0, 300, 0, { start: 0, end: 7 }],
    ["the middle", 2510, 300, 100, { start: 48, end: 59 }],
    ["the end", 4700, 300, 100, { start: 91, end: 100 }],
    ["below the end", 9000, 300, 0, { start: 99, end: 100 }],
  ])("draws the rows around %s", (_, top, height, overscan, window) => {
    expect(rows().window(top, height, overscan)).toEqual(window);
  });

  it("keeps every top right as rows come, change and are measured", () => {
    const h = new RowHeights(50);
    const heights = new Map<string, number>();
    let list: { id: string }[] = [];
    const expectTops = (what: string) => {
      const known = [...heights.values()];
      const guess = known.length === 0 ? 50 : known.reduce((a, b) => a + b, 0) / known.length;
      let top = 0;
      list.forEach((r, i) => {
        expect(h.offsetOf(i), `${what}: row ${i}`).toBeCloseTo(top, 6);
        top += heights.get(r.id) ?? guess;
      });
      expect(h.total, what).toBeCloseTo(top, 6);
    };
    const measure = (id: string, px: number) => {
      heights.set(id, px);
      h.measure(id, px);
    };
    list = ["a", "b", "c"].map((id) => ({ id }));
    h.setRows(list);
    measure("b", 30);
    expectTops("a row measured");
    list = [...list, { id: "d" }, { id: "e" }];
    h.setRows(list);
    measure("e", 90);
    expectTops("rows added at the end");
    list = [list[0]!, { id: "x" }, ...list.slice(2, 4)];
    h.setRows(list);
    expectTops("a row replaced, the last gone");
    measure("x", 10);
    measure("a", 70);
    expectTops("the new row and the first measured");
    expect([h.indexOf("x"), h.indexOf("d"), h.indexOf("e"), h.indexOf("b")]).toEqual([1, 3, -1, -1]);
  });

  it("keeps a list of rows of no height whole (a document without layout)", () => {
    const h = rows();
    for (const id of ids) h.measure(id, 0);
    expect(h.window(h.endTop(0), 0, 600)).toEqual({ start: 0, end: 100 });
  });

  it("finds the row under a point and the top that shows the end", () => {
    const h = rows();
    expect([h.indexAt(0), h.indexAt(49.9), h.indexAt(50), h.indexAt(1e9)]).toEqual([0, 0, 1, 99]);
    expect([h.endTop(300), h.endTop(9000)]).toEqual([4700, 0]);
    expect(thirdDown(1200, 600)).toBe(1000);
  });
});
