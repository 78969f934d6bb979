import { describe, expect, it } from "vitest";
import { card, recording } from "../shared/lecture/fixtures";
import type { Card, DiscussionPoint } from "../shared/lecture/schemas";
import { initialLectureState, type LectureState } from "../shared/lecture/state";
import { Discussion, modeOffer, pointMark, pointsView, wideAnswers, wideButton, type DiscussionTap } from "./discussion";

const point = (id: string, extra: Partial<DiscussionPoint> = {}): DiscussionPoint =>
  ({ id, text: `Point ${id}`, say: `Say ${id}`, kind: "fact", state: "open", ...extra });
const points = (topic: string, ...items: DiscussionPoint[]) => ({ type: "points", topic, items, nudge: null, at_ms: 1000 });
const mode = (m: "lecture" | "discussion") => ({ type: "mode", mode: m, reason: "class", discussion_left_s: 600 });

// A recording lecture in discussion mode, with the discussion controller and the taps it counts.
function discussing() {
  const r = recording();
  r.send(mode("discussion"));
  const taps: DiscussionTap[] = [];
  const d = new Discussion(r.model, (t) => taps.push(t));
  // Points are not urgent: they apply with the next batch.
  const hear = (m: unknown) => {
    r.send(m);
    r.clock.advance(250);
  };
  return Object.assign(r, { d, taps, hear, point: () => d.store.getState().point });
}

const talk: LectureState = { ...initialLectureState, status: "recording", mode: { mode: "discussion", leftS: 0 } };
const answered: Card = { trigger: "question", at_ms: 0, concept: "", context: "", fragments: [], answer: "A" };

describe("the wide-view button", () => {
  it.each<[string, LectureState, Card | null, ReturnType<typeof wideButton>]>([
    ["absent in lecture mode", { ...talk, mode: { mode: "lecture", leftS: 0 } }, null, null],
    ["absent when not recording", { ...talk, status: "stopping" }, null, null],
    ["plain", talk, null, { open: false, label: "Open wide: answers and points", glow: false, dot: false }],
    ["glowing for a hint", { ...talk, hudHint: true }, null, { open: false, label: "Open wide: answers and points", glow: true, dot: false }],
    ["glowing for a card with an answer", talk, answered, { open: false, label: "Open wide: answers and points", glow: true, dot: false }],
    ["with new points", { ...talk, points: { topic: "t", items: [point("a"), point("b", { state: "said" })], nudge: null, atMs: 0 }, pointsSeen: ["x"] }, null,
      { open: false, label: "Open wide: answers and points, new points", glow: false, dot: true }],
    ["seen points make no dot", { ...talk, points: { topic: "t", items: [point("a")], nudge: null, atMs: 0 }, pointsSeen: ["a"] }, null,
      { open: false, label: "Open wide: answers and points", glow: false, dot: false }],
    ["open", { ...talk, hudExpanded: true }, null, { open: true, label: "Back to small", glow: false, dot: false }],
  ])("%s", (_, s, shown, expected) => expect(wideButton(s, shown)).toEqual(expected));
});

describe("the wide view's contents", () => {
  it("lists the three newest answers of the cards and their other questions, newest first", () => {
    const r = discussing();
    r.send(card(10_000, { trigger: "question", context: " Why? ", answer: "Because", key: "cause" }));
    r.send(card(20_000, { trigger: "question", context: "", answer: "Say this", also: [{ at_ms: 25_000, context: "And then?", answer: "Then that" }] }));
    r.send(card(30_000, { trigger: "question", context: "No answer yet" }));
    r.send(card(40_000, { trigger: "assist", context: "", answer: "Newest" }));
    expect(wideAnswers(r.s).map((a) => [a.question, a.atMs, a.answer])).toEqual([
      ["Something to say", 40_000, "Newest"],
      ["“And then?”", 25_000, "Then that"],
      ["Something to say", 20_000, "Say this"],
    ]);
    expect(new Set(wideAnswers(r.s).map((a) => a.id)).size).toBe(3);
  });

  it.each<[string, LectureState["points"], ReturnType<typeof pointsView>["kind"]]>([
    ["no points yet", null, "waiting"],
    ["a topic without points", { topic: "Entropy", items: [], nudge: null, atMs: 0 }, "quiet"],
    ["points", { topic: "Entropy", items: [point("a")], nudge: "a", atMs: 0 }, "list"],
  ])("%s", (_, p, kind) => expect(pointsView({ ...talk, points: p }).kind).toBe(kind));

  it.each<[Partial<DiscussionPoint>, string]>([
    [{ state: "mine", kind: "question" }, "✓"],
    [{ kind: "question" }, "?"],
    [{ kind: "why", state: "said" }, "•"],
  ])("marks %j with %s", (extra, mark) => expect(pointMark(point("a", extra))).toBe(mark));
});

describe("the discussion controller", () => {
  it("opens and closes the wide view only while recording in discussion mode, counting both", () => {
    const r = discussing();
    r.d.toggleWide();
    expect(r.s.hudExpanded).toBe(true);
    r.d.toggleWide();
    expect(r.s.hudExpanded).toBe(false);
    r.send(mode("lecture"));
    r.d.toggleWide();
    expect(r.s.hudExpanded).toBe(false);
    expect(r.taps).toEqual(["hud_expand", "hud_collapse"]);
  });

  it("opens one point's line at a time, never a point said in class, and closes it for a new topic", () => {
    const r = discussing();
    r.d.toggleWide();
    r.hear(points("Entropy", point("a"), point("b", { state: "mine" }), point("c", { state: "said" })));
    r.d.tapPoint("a");
    r.d.tapPoint("b");
    expect(r.point()).toBe("b");
    r.d.tapPoint("c");
    r.d.tapPoint("gone");
    expect(r.point()).toBe("b");
    r.d.tapPoint("b");
    expect(r.point()).toBe(null);
    r.d.tapPoint("a");
    r.hear(points("Entropy", point("a"), point("d")));
    expect(r.point()).toBe("a");
    r.hear(points("Heat", point("a")));
    expect(r.point()).toBe(null);
    expect(r.taps).toEqual(["hud_expand", "point_open", "point_open", "point_open"]);
  });

  it("offers the other mode from the figure and counts the change only when it was sent", () => {
    const r = discussing();
    r.clock.advance(2000);
    expect(modeOffer(r.s)).toEqual({ to: "lecture", label: "Back to lecture" });
    r.d.offer();
    expect(r.d.store.getState().offering).toBe(true);
    r.d.takeOffer();
    expect(r.capture.called("setMode")).toEqual([["lecture"]]);
    // The answer has not come yet, so a second ask within 5 s is not sent and not counted.
    r.d.offer();
    r.d.takeOffer();
    expect(r.capture.called("setMode")).toEqual([["lecture"]]);
    expect(r.taps).toEqual(["mode_lecture"]);
    r.d.offer();
    r.send(mode("lecture"));
    expect(r.d.store.getState().offering).toBe(false);
    expect(modeOffer(r.s)).toEqual({ to: "discussion", label: "Make it a discussion" });
    expect(modeOffer({ ...r.s, status: "stopping" })).toBe(null);
  });
});
