import { describe, expect, it } from "vitest";
import { ApiError, RecordError, SignInError, type Lecture, type LectureSlides } from "../../shared/api";
import { held, idea, lectureOf, min, notesOf, reviewRig, seg } from "./testing";

describe("loading a lecture", () => {
  it("builds the review from the lecture", async () => {
    const r = reviewRig({
      getLecture: async () =>
        lectureOf({ date: "2026-03-03", segments: [seg(min(1), min(1, 5), "Hi."), seg(min(41), min(42, 20), "Bye.")] }),
    });
    r.model.open({ lectureId: "L1", title: "Linear Algebra" });
    expect(r.s).toMatchObject({ status: "loading", title: "Linear Algebra", view: "notes", lectureId: "L1" });
    expect(r.chat.open).toHaveBeenCalledWith("L1");
    expect(r.picker.close).toHaveBeenCalled();
    await r.clock.advanceAsync(0);
    expect(r.s).toMatchObject({ status: "ready", classId: "C1", day: "Yesterday", date: "2026-03-03", minutes: 41, jump: 1 });
    expect(r.s.paragraphs.map((p) => p.text)).toEqual(["Hi.", "Bye."]);
  });

  it("takes a lecture where nothing was said as one minute long", async () => {
    const r = reviewRig({ getLecture: async () => lectureOf({ segments: [], notes: null }) });
    r.model.open({ lectureId: "L1", title: "", ended: true });
    await r.clock.advanceAsync(0);
    expect(r.s).toMatchObject({ status: "ready", minutes: 1, paragraphs: [], notesStatus: "empty" });
    expect(r.service.writeNotes).not.toHaveBeenCalled();
  });

  it.each([
    ["a 401", new ApiError(401, "/lectures/L1", null), true, { reason: "auth", status: 401 }, 2],
    ["a 403", new ApiError(403, "/lectures/L1", null), true, { reason: "auth", status: 403 }, 2],
    ["no token", new SignInError(new Error("x")), true, { reason: "auth", status: null }, 2],
    ["a 500", new ApiError(500, "/lectures/L1", "boom"), true, { reason: "http", status: 500 }, 2],
    ["an answer that does not fit", new RecordError("/lectures/L1", "answer", "segments"), true, { reason: "parse", status: null }, 2],
    ["a network failure", new TypeError("fetch failed"), true, { reason: "offline", status: null }, 2],
    ["anything else", new Error("odd"), true, { reason: "other", status: null }, 2],
    ["any failure while offline", new ApiError(500, "/lectures/L1", null), false, { reason: "offline", status: null }, 1],
  ])("%s: retries once after 2 s unless offline, then is unavailable", async (_, error, online, failure, calls) => {
    const r = reviewRig({ getLecture: async () => Promise.reject(error) }, { online });
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(1_999);
    expect(r.service.getLecture).toHaveBeenCalledTimes(1);
    expect(r.s.status).toBe(calls === 1 ? "unavailable" : "loading");
    await r.clock.advanceAsync(1);
    expect(r.service.getLecture).toHaveBeenCalledTimes(calls);
    expect(r.s).toMatchObject({ status: "unavailable", failure });
    expect(r.unavailable).toHaveBeenCalledWith(failure.reason, failure.status);
  });

  it("gives up on an answer after 20 s, aborting it, and times out again on the retry", async () => {
    const signals: AbortSignal[] = [];
    const r = reviewRig({
      getLecture: (_id, signal) => {
        signals.push(signal!);
        return new Promise<Lecture>(() => undefined);
      },
    });
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(19_999);
    expect(signals[0]!.aborted).toBe(false);
    await r.clock.advanceAsync(1);
    expect(signals[0]!.aborted).toBe(true);
    expect((signals[0]!.reason as Error).message).toBe("no answer in 20000 ms");
    await r.clock.advanceAsync(2_000 + 20_000);
    expect(signals).toHaveLength(2);
    expect(r.s).toMatchObject({ status: "unavailable", failure: { reason: "timeout", status: null } });
    expect(r.clock.pending).toBe(0);
  });

  it("never shows an older opening's lecture", async () => {
    const a = held<Lecture>();
    const r = reviewRig({ getLecture: (id) => (id === "A" ? a.promise : Promise.resolve(lectureOf({ id: "B", class_id: "CB" }))) });
    r.model.open({ lectureId: "A", title: "Old" });
    r.model.open({ lectureId: "B", title: "New" });
    await r.clock.advanceAsync(0);
    a.answer(lectureOf({ id: "A", class_id: "CA", notes: null }));
    await r.clock.advanceAsync(0);
    expect(r.s).toMatchObject({ status: "ready", lectureId: "B", classId: "CB", title: "New" });
    expect(r.service.writeNotes).not.toHaveBeenCalled();
  });

  it("drops an older opening's failure and its retry", async () => {
    const a = held<Lecture>();
    const r = reviewRig({ getLecture: (id) => (id === "A" ? a.promise : new Promise<Lecture>(() => undefined)) });
    r.model.open({ lectureId: "A", title: "" });
    r.model.open({ lectureId: "B", title: "" });
    a.fail(new ApiError(500, "/lectures/A", null));
    await r.clock.advanceAsync(2_000);
    expect(r.service.getLecture.mock.calls.map((c) => c[0])).toEqual(["A", "B"]);
    expect(r.s.status).toBe("loading");
  });

  it("loads again on coming back only while unavailable", async () => {
    let fail = true;
    const r = reviewRig({ getLecture: async () => (fail ? Promise.reject(new TypeError("down")) : lectureOf()) }, { online: false });
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(0);
    expect(r.s.status).toBe("unavailable");
    fail = false;
    r.setOnline(true);
    r.model.comeBack();
    expect(r.s).toMatchObject({ status: "loading", failure: null });
    await r.clock.advanceAsync(0);
    expect(r.s.status).toBe("ready");
    r.model.comeBack();
    expect(r.service.getLecture).toHaveBeenCalledTimes(2);
  });
});

describe("the first view", () => {
  it.each([
    ["an anchor", { anchorMs: 90_000 }, { view: "transcript", focusMs: 90_000, query: "" }],
    ["a lecture that just ended", { ended: true }, { view: "ask", notesStatus: "writing" }],
    ["a quiz", { part: "quiz" as const }, { view: "notes", checking: true }],
    ["nothing", {}, { view: "notes", checking: false, focusMs: null }],
  ])("with %s", (_, opening, expected) => {
    const r = reviewRig({ getLecture: () => new Promise<Lecture>(() => undefined) });
    r.model.open({ lectureId: "L1", title: "", ...opening });
    expect(r.s).toMatchObject(expected);
  });
});

describe("notes", () => {
  const noNotes = (patch: Partial<Lecture> = {}) => async () => lectureOf({ notes: null, ...patch });

  it.each([
    ["carried by the lecture", { getLecture: async () => lectureOf() }, {}, "ready", 0],
    ["of a lecture still live", { getLecture: noNotes({ status: "live" }) }, {}, "empty", 0],
    ["of a lecture the service still calls live, right after it ended", { getLecture: noNotes({ status: "live" }) }, { ended: true }, "ready", 1],
    ["written on request", { getLecture: noNotes() }, {}, "ready", 1],
    ["with nothing to write from (422)", { getLecture: noNotes(), writeNotes: () => Promise.reject(new ApiError(422, "/x", "too_short")) }, {}, "empty", 1],
    ["that fail to be written", { getLecture: noNotes(), writeNotes: () => Promise.reject(new ApiError(500, "/x", null)) }, {}, "unavailable", 1],
  ])("%s", async (_, api, opening, status, writes) => {
    const r = reviewRig(api);
    r.model.open({ lectureId: "L1", title: "", ...opening });
    await r.clock.advanceAsync(0);
    expect(r.s.notesStatus).toBe(status);
    expect(r.service.writeNotes).toHaveBeenCalledTimes(writes);
  });

  it("writes them again on request after a failure", async () => {
    let fails = true;
    const r = reviewRig({
      getLecture: noNotes(),
      writeNotes: async () => (fails ? Promise.reject(new TypeError("down")) : { notes: notesOf({ title: "Later" }) }),
    });
    r.model.retryNotes();
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(0);
    fails = false;
    r.model.retryNotes();
    expect(r.s.notesStatus).toBe("writing");
    await r.clock.advanceAsync(0);
    expect(r.s).toMatchObject({ notesStatus: "ready", notes: { title: "Later" } });
  });

  const lost = {
    notes: notesOf({ ideas: [idea("Vectors", 0), idea("Eigenvalues", min(10)), idea("Untimed", null), idea("Bases", min(45))] }),
    markers: [
      { id: "m1", at_ms: min(12, 30), provisional: "lost", final: null, anchors_ms: [] },
      { id: "m2", at_ms: min(40, 2), provisional: null, final: "lost again", anchors_ms: [min(39)] },
    ],
  };

  it.each([
    [undefined, 1],
    ["recap" as const, 0],
  ])("open on the first idea the student got lost in (part %s)", async (part, shown) => {
    const r = reviewRig({ getLecture: async () => lectureOf(lost) });
    r.model.open({ lectureId: "L1", title: "", ...(part ? { part } : {}) });
    await r.clock.advanceAsync(0);
    expect(r.s.idea).toBe(shown);
    expect(r.s.moments).toEqual([
      { id: "m1", atMs: min(12, 30), text: "lost", anchorsMs: [] },
      { id: "m2", atMs: min(40, 2), text: "lost again", anchorsMs: [min(39)] },
    ]);
  });
});

describe("moving around", () => {
  it("jumps, opens citations and asks in the chat", async () => {
    const r = reviewRig();
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(0);
    r.model.setQuery("eigen");
    r.model.jumpTo(5_000);
    expect(r.s).toMatchObject({ view: "transcript", focusMs: 5_000, jump: 2, query: "" });
    r.model.setView("ask");
    r.model.openCited(7_000);
    expect(r.s).toMatchObject({ view: "ask", sheetMs: 7_000, focusMs: 7_000, jump: 3 });
    r.model.askAbout("Why?");
    expect(r.s).toMatchObject({ view: "ask", sheetMs: null });
    expect(r.chat.ask).toHaveBeenCalledWith("Why?");
    r.model.setView("notes");
    expect(r.s).toMatchObject({ focusMs: null, sheetMs: null });
  });

  it("keeps the card moments the live session handed in when the lecture has none", async () => {
    const cards = [{ trigger: "name" as const, at_ms: 61_000, concept: "Entropy", context: "Asked you", fragments: [] }];
    const r = reviewRig();
    r.model.open({ lectureId: "L1", title: "", cards });
    await r.clock.advanceAsync(0);
    expect(r.s.cards).toEqual(cards);
    expect(r.s.cardMoments).toEqual([{ id: "card:61000", trigger: "name", atMs: 61_000, concept: "Entropy" }]);
  });
});

describe("slides", () => {
  const deck = { id: "d1", title: "Lecture 5 · Eigenvalues", module: null, kind: "slides" as const, pages: 3, readable: true, source: "own" as const, url: null };
  const answer = (title = "Spectra"): LectureSlides => ({
    decks: [{ deck, picked_by: "student" }],
    slides: [
      { deck_id: "d1", n: 1, title: null, text: "\n  \nFirst line\nSecond", notes: null, at_ms: null, said: [] },
      { deck_id: "d1", n: 2, title, text: "", notes: null, at_ms: 65_000, said: [{ at_ms: 66_000, text: "Look here." }] },
    ],
  });

  it("lines the slides up once the lecture is there", async () => {
    const r = reviewRig({ getLectureSlides: async () => answer() });
    r.model.open({ lectureId: "L1", title: "" });
    r.model.setView("slides");
    expect(r.service.getLectureSlides).not.toHaveBeenCalled();
    await r.clock.advanceAsync(0);
    expect(r.s.slides.status).toBe("ready");
    expect(r.s.slides.current).toBe(1);
    expect(r.s.slides.items.map((s) => [s.title, s.lines, s.stamp, s.of, s.deck])).toEqual([
      ["Page 1", ["First line", "Second"], null, 2, "Lecture 5 · Eigenvalues"],
      ["Spectra", [], "01:05", 2, "Lecture 5 · Eigenvalues"],
    ]);
    expect(r.s.slides.items[1]!.said).toEqual([{ atMs: 66_000, stamp: "01:06", text: "Look here." }]);
    r.model.setView("slides");
    expect(r.service.getLectureSlides).toHaveBeenCalledTimes(1);
  });

  it("sends a change from the picker and shows the new slides, and keeps a failed change to retry", async () => {
    let titles = ["Before", "After"];
    let failPick = true;
    const r = reviewRig({
      getLectureSlides: async () => answer(titles.shift()),
      pickLectureSlides: async () => (failPick ? Promise.reject(new TypeError("down")) : { decks: [deck], picked_by: "student" as const }),
    });
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(0);
    r.model.setView("slides");
    await r.clock.advanceAsync(0);
    r.model.slides.change();
    expect(r.picker.open).toHaveBeenCalledWith("C1", ["d1"], expect.any(Function));
    const onPicked = r.picker.open.mock.calls[0]![2] as (ids: string[]) => void;
    onPicked(["d1", "d2"]);
    await r.clock.advanceAsync(0);
    expect(r.s.slides.failed).toEqual(["d1", "d2"]);
    failPick = false;
    r.model.slides.retry();
    await r.clock.advanceAsync(0);
    expect(r.service.pickLectureSlides.mock.calls).toEqual([["L1", ["d1", "d2"]], ["L1", ["d1", "d2"]]]);
    expect(r.s.slides).toMatchObject({ status: "ready", failed: null });
    expect(r.s.slides.items[1]!.title).toBe("After");
  });

  it("shows a failed load as unavailable", async () => {
    const r = reviewRig({ getLectureSlides: async () => Promise.reject(new ApiError(500, "/x", null)) });
    r.model.open({ lectureId: "L1", title: "" });
    await r.clock.advanceAsync(0);
    r.model.slides.load();
    await r.clock.advanceAsync(0);
    expect(r.s.slides.status).toBe("unavailable");
  });
});
