import { describe, expect, it } from "vitest";
import { card, recording, rig, token, tokens } from "./fixtures";

describe("intake and batching", () => {
  it("applies quiet messages together 250 ms after the last flush, and an urgent one flushes all at once in order", () => {
    const r = recording();
    r.send(tokens(token("one", 0, 500)));
    r.clock.advance(0); // the first flush has no flush before it to wait for
    let changes = 0;
    r.model.store.subscribe(() => changes++);
    r.send(tokens(token("two", 600, 900)));
    r.clock.advance(100);
    r.send(tokens(token("three", 1000, 1200)));
    r.clock.advance(50);
    expect(r.s.transcript.paragraphs[0]?.text).toBe("one");
    r.send(card(1300, { trigger: "question" }));
    expect(r.s.transcript.paragraphs[0]?.text).toBe("one two three");
    expect(r.s.card?.at_ms).toBe(1300);
    expect(changes).toBe(2); // the batch, then the card's alert mark
    r.send(tokens(token("four", 1300, 1400)));
    r.clock.advance(249);
    expect(r.s.transcript.paragraphs[0]?.text).toBe("one two three");
    r.clock.advance(1);
    expect(r.s.transcript.paragraphs[0]?.text).toBe("one two three four");
  });

  it("counts refused messages and lets nothing of them reach the state", () => {
    const r = recording();
    for (const bad of [null, "nope", card(1, { answer: null }), { type: "mystery" }, { type: "ack" }]) r.send(bad);
    expect(r.s.rejected).toBe(5);
    expect(r.s.card).toBeNull();
  });

  it.each([
    ["joins within 15 s of the end", [token("a", 0, 1000), token("b", 15_899, 16_000)], ["a b"]],
    ["opens a new paragraph at 15 s", [token("a", 0, 1000), token("b", 16_000, 17_000)], ["a", "b"]],
    ["never spans 60 s", [token("a", 0, 1000), token("b", 10_000, 59_999), token("c", 59_999, 60_000)], ["a b", "c"]],
    ["splits on another speaker", [token("a", 0, 1000, { speaker: "S1" }), token("b", 1000, 2000, { speaker: "S2" })], ["a", "b"]],
    ["splits on another role", [token("a", 0, 1000, { role: "student" }), token("b", 1000, 2000)], ["a", "b"]],
    ["skips empty text", [token("  ", 0, 1000), token(" a ", 0, 1000)], ["a"]],
  ])("a final token %s", (_, list, texts) => {
    const r = recording();
    r.send(tokens(...list));
    r.clock.advance(0);
    expect(r.s.transcript.paragraphs.map((p) => p.text)).toEqual(texts);
  });

  it("keeps the tail of words not yet final, and clears it only when final words came", () => {
    const r = recording();
    r.send(tokens(token("Hel", 0, 100, { is_final: false }), token("lo ", 100, 200, { is_final: false })));
    r.clock.advance(0);
    expect(r.s.transcript.tail).toBe("Hello");
    r.send({ type: "tokens", tokens: [] });
    r.clock.advance(250);
    expect(r.s.transcript.tail).toBe("Hello");
    r.send(tokens(token("Hello", 0, 200)));
    r.clock.advance(250);
    expect(r.s.transcript.tail).toBe("");
  });

  it("relabels paragraphs by the roster, keeping video lines and names only for students", () => {
    const r = recording();
    r.send(tokens(token("a", 0, 1, { speaker: "S1" }), token("b", 20_000, 20_001, { speaker: "S2", role: "video" }),
      token("c", 40_000, 40_001, { speaker: "S3" })));
    r.send({ type: "roster", roster: { S1: { role: "student", name: "Ana" }, S2: { role: "professor", name: "X" },
      S3: { role: "professor", name: "Dr K" } } });
    r.clock.advance(0);
    expect(r.s.transcript.paragraphs.map((p) => [p.role, p.name])).toEqual([["student", "Ana"], ["video", null], ["professor", null]]);
  });

  it("keeps the keys of words that stay and gives new words new ones", () => {
    const r = recording();
    r.send(tokens(token("We", 0, 100), token("start", 100, 200, { is_final: false })));
    r.clock.advance(0);
    const first = r.s.arrival.words;
    r.send(tokens(token("starting", 100, 300), token("now", 300, 400, { is_final: false })));
    r.clock.advance(250);
    const second = r.s.arrival.words;
    expect(second.map((w) => w.word)).toEqual(["We", "starting", "now"]);
    expect(second[0]?.key).toBe(first[0]?.key);
    expect(second[1]?.key).toBe(first[1]?.key); // the word grew
    expect(second[2]?.tail).toBe(true);
    expect(new Set(second.map((w) => w.key)).size).toBe(3);
  });
});

describe("cards", () => {
  it.each([
    ["name", 30_000],
    ["question", 15_000],
  ])("withdraws a provisional %s card after %i ms", (trigger, after) => {
    const r = recording();
    r.send(card(5000, { trigger, lookup: "thinking" }));
    expect(r.s.card?.lookup).toBe("thinking");
    expect(r.s.cards).toEqual([]);
    r.clock.advance(after - 1);
    expect(r.s.card).not.toBeNull();
    r.clock.advance(1);
    expect(r.s.card).toBeNull();
  });

  it("lets the real card replace the provisional one and start its own timers", () => {
    const r = recording();
    r.send(card(5000, { lookup: "thinking" }));
    r.clock.advance(10_000);
    r.send(card(5000));
    expect(r.s.card?.lookup).toBeUndefined();
    expect(r.s.cardAlertAt).toBe(r.clock.now());
    r.clock.advance(2600);
    expect(r.s.cardAlertAt).toBeNull();
    r.clock.advance(12_400);
    expect(r.s.cardAskUseful).toBe(true);
    r.clock.advance(30_000 - 1); // past the provisional card's 30 s, short of the 45 s
    expect(r.s.card).not.toBeNull();
    r.clock.advance(1);
    expect(r.s.card).toBeNull();
    expect(r.s.cards).toHaveLength(1);
  });

  it.each([
    ["an answer at 40 s holds it to 50 s", (r: ReturnType<typeof recording>) => {
      r.clock.advance(40_000);
      r.send({ type: "answer", at_ms: 5000, state: "listening" });
    }, 50_000],
    ["an answer at 20 s changes nothing", (r: ReturnType<typeof recording>) => {
      r.clock.advance(20_000);
      r.send({ type: "answer", at_ms: 5000, state: "listening" });
    }, 45_000],
    ["the pointer on it at 45 s and off at 50 s hides it at 60 s", (r: ReturnType<typeof recording>) => {
      r.clock.advance(30_000);
      r.model.pointerOnCard(true);
      r.clock.advance(20_000);
      r.model.pointerOnCard(false);
    }, 60_000],
  ])("%s", (_, act, hidesAt) => {
    const r = recording();
    const t0 = r.clock.now();
    r.send(card(5000));
    act(r);
    r.clock.advance(t0 + hidesAt - 1 - r.clock.now());
    expect(r.s.card).not.toBeNull();
    r.clock.advance(1);
    expect(r.s.card).toBeNull();
  });

  it("takes one answer to Useful? per card", () => {
    const r = recording();
    r.send(card(5000));
    r.model.answerCard(true);
    r.model.answerCard(false);
    expect(r.s.cardFeedback).toBe(true);
    expect(r.capture.called("cardFeedback")).toEqual([[5000, true]]);
  });

  it("keeps a dismissed card away in every later version, and only that card", () => {
    const r = recording();
    r.send(card(5000, { lookup: "thinking" }));
    r.model.dismissCard();
    expect(r.capture.called("cardDismissed")).toEqual([[5000, "name"]]);
    r.send(card(5000));
    expect(r.s.card).toBeNull();
    r.send(card(5000, { trigger: "question" }));
    expect(r.s.card?.trigger).toBe("question");
  });

  it("does nothing native when dismissing with no card shown, but clears an assist note", () => {
    const r = recording();
    r.capture.emit("assist");
    r.send({ type: "assist_empty", reason: "nothing_heard" });
    r.model.dismissCard();
    expect(r.capture.called("cardDismissed")).toEqual([]);
    expect(r.s.assist).toBe("idle");
  });

  it("updates the shown card with a later version and files other cards quietly", () => {
    const r = recording();
    r.send(card(5000, { concept: "", lookup: "searching" }));
    r.send(card(9000, { trigger: "question" })); // a newer card takes the place
    r.send(card(5000, { concept: "Entropy" })); // the first, finished, while away
    expect(r.s.card?.at_ms).toBe(9000);
    expect(r.s.cards.find((c) => c.at_ms === 5000)?.concept).toBe("Entropy");
    r.send(card(9000, { trigger: "question", concept: "Heat" }));
    expect(r.s.card?.concept).toBe("Heat");
  });

  it("ignores an answer about a card that is not shown", () => {
    const r = recording();
    r.send(card(5000));
    r.send({ type: "answer", at_ms: 5000, state: "right", words: "yes" });
    r.send({ type: "answer", at_ms: 7000, state: "other" });
    expect(r.s.cardAnswer).toEqual({ atMs: 5000, state: "right", words: "yes" });
  });
});

describe("help, the tool slot and the mode gate", () => {
  it("runs a help request from asking to its note and back to idle", () => {
    const r = recording();
    r.model.assist();
    r.capture.emit("assist");
    r.model.assist();
    expect(r.capture.called("assist")).toHaveLength(1);
    expect(r.s.assist).toBe("asking");
    r.send({ type: "assist_empty", reason: "week_limit" });
    expect(r.s.assist).toBe("week_limit");
    r.clock.advance(5000);
    expect(r.s.assist).toBe("idle");
    r.capture.emit("assist");
    r.clock.advance(15_000);
    expect(r.s.assist).toBe("idle");
  });

  it("an assist card answers a waiting request and makes a dismissed assist card welcome again", () => {
    const r = recording();
    r.capture.emit("assist");
    r.send(card(4000, { trigger: "assist" }));
    expect(r.s.assist).toBe("idle");
    r.model.dismissCard();
    r.capture.emit("assist");
    r.send(card(4000, { trigger: "assist", concept: "Again" }));
    expect(r.s.card?.concept).toBe("Again");
  });

  it("holds one tool at a time and drops answers that do not match", () => {
    const r = recording();
    r.model.suggest();
    r.model.catchUp(5);
    expect(r.capture.called("catchUp")).toEqual([]);
    r.clock.advance(15_000);
    expect(r.s.tool).toBeNull();
    r.send({ type: "suggest_result", from_ms: 0, to_ms: 1, questions: [{ text: "Why?", anchor_ms: 0 }] });
    expect(r.s.tool).toBeNull();

    r.model.catchUp(5);
    expect(r.s.markedAt).toBe(r.clock.now());
    r.clock.advance(900);
    expect(r.s.markedAt).toBeNull();
    const result = { type: "catch_up_result", window_min: 5, from_ms: 0, to_ms: 9000, now: null,
      bullets: [{ text: "B", anchor_ms: 2 }], alerts: [{ text: "A", anchor_ms: 1 }] };
    r.send(result);
    expect(r.s.tool).toMatchObject({ status: "ready", markedAtMs: 9000, lines: [{ text: "A", alert: true }, { text: "B" }] });
    r.send({ ...result, bullets: [{ text: "C", anchor_ms: 3 }] });
    expect(r.s.tool).toMatchObject({ lines: [{ text: "A" }, { text: "C" }] });
    r.send({ type: "catch_up_empty", window_min: 5, reason: "no_answer" }); // only while asking
    expect(r.s.tool?.status).toBe("ready");
    r.clock.advance(60_000);
    expect(r.s.tool).toBeNull();
  });

  it("clears the slot when the request fails", async () => {
    const r = recording();
    r.capture.failing.add("catchUp");
    r.model.catchUp(2);
    await Promise.resolve();
    await Promise.resolve();
    expect(r.s.tool).toBeNull();
  });

  it("sends one mode change per 5 s unanswered and waits 1.5 s after an answer", async () => {
    const r = recording();
    expect(r.model.setMode("discussion")).toBe(false); // no mode known yet
    r.send({ type: "mode", mode: "lecture", reason: "class", discussion_left_s: 0 });
    expect(r.model.setMode("lecture")).toBe(false);
    expect(r.model.setMode("discussion")).toBe(false); // the first mode message was an answer too
    r.clock.advance(1500);
    expect(r.model.setMode("discussion")).toBe(true);
    expect(r.model.setMode("discussion")).toBe(false);
    r.send({ type: "mode", mode: "discussion", reason: "hours_used", discussion_left_s: 12.5 });
    expect(r.s.mode).toEqual({ mode: "discussion", leftS: 12.5 });
    expect(r.s.hudHint).toBe(true);
    r.clock.advance(1499);
    expect(r.model.setMode("lecture")).toBe(false);
    r.clock.advance(1);
    expect(r.model.setMode("lecture")).toBe(true);
    r.clock.advance(5000);
    expect(r.model.setMode("lecture")).toBe(true); // the unanswered one has lapsed
    expect(r.capture.called("setMode")).toEqual([["discussion"], ["lecture"], ["lecture"]]);
  });

  it("keeps discussion points only in discussion mode and drops them on the switch back", () => {
    const r = recording();
    const points = { type: "points", topic: "T", items: [{ id: "p1", text: "t", say: "s", kind: "fact", state: "open" }], nudge: null, at_ms: 1 };
    r.send(points);
    r.clock.advance(0);
    expect(r.s.points).toBeNull();
    r.send({ type: "mode", mode: "discussion", reason: "class", discussion_left_s: 60 });
    r.send(points);
    r.clock.advance(250);
    expect(r.s.points?.items).toHaveLength(1);
    r.model.expandHud();
    expect(r.s).toMatchObject({ hudExpanded: true, pointsSeen: ["p1"], hudHint: false });
    r.send({ type: "mode", mode: "lecture", reason: "student", discussion_left_s: 0 });
    expect(r.s).toMatchObject({ points: null, hudExpanded: false, pointsSeen: [] });
  });
});

describe("capture status", () => {
  it("keeps ended over a later idle and resets on the next start, all but the refusals", () => {
    const r = recording();
    let ended = 0;
    r.model.onEnded(() => ended++);
    r.send({ type: "junk" });
    r.send(card(5000));
    r.send({ type: "ended", reason: "stopped" });
    r.status("idle");
    expect(r.s.status).toBe("ended");
    expect(ended).toBe(1);
    r.status("starting");
    expect(r.s).toMatchObject({ status: "starting", card: null, cards: [], rejected: 1, tool: null });
  });

  it("takes a stale stopping only while a lecture runs, and a start after it begins a new lecture", () => {
    const r = rig();
    r.status("stopping");
    expect(r.s.status).toBe("idle");
    r.status("starting");
    r.status("recording", { elapsedMs: 2000 });
    r.send(tokens(token("old", 0, 1)));
    r.clock.advance(0);
    r.status("stopping");
    expect(r.s.status).toBe("stopping");
    r.status("starting");
    expect(r.s.status).toBe("starting");
    expect(r.s.transcript.paragraphs).toEqual([]);
  });

  it.each([
    [{ status: "error", detail: "no microphone" }, { status: "error", error: "no microphone" }],
    [{ status: "error" }, { status: "error", error: "capture failed" }],
    [{ status: "recording", degraded: true, lost: "microphone", closed: "replaced" }, { degraded: true, lost: "microphone", closed: "replaced" }],
  ])("maps %o", (payload, expected) => {
    const r = recording();
    r.status(payload.status, payload);
    expect(r.s).toMatchObject(expected);
  });

  it("dates the start from the elapsed time and drops every listener and timer on dispose", () => {
    const r = rig(50_000);
    r.status("starting");
    r.status("recording", { elapsedMs: 1500 });
    r.status("recording", { elapsedMs: 9000 });
    expect(r.s.startedAt).toBe(48_500);
    r.send(card(1));
    r.model.dispose();
    expect(r.capture.listeners()).toBe(0);
    expect(r.clock.pending).toBe(0);
  });
});

describe("slides", () => {
  const deck = (id: string) => ({ id, title: id, module: null, kind: "slides", pages: 3, readable: true, source: "own", url: null });

  it("marks each new slide once and follows a switch until another slide shows", () => {
    const r = recording();
    r.send(tokens(token("hi", 7000, 8000)));
    r.send({ type: "slides", decks: [deck("b")], picked_by: "heard", switched_from: ["a"] });
    r.send({ type: "slide_now", deck_id: "b", n: 2, title: null });
    r.send({ type: "slide_now", deck_id: "b", n: 2, title: null });
    r.clock.advance(0);
    expect(r.s.slideMarks).toEqual([{ deckId: "b", n: 2, title: null, atMs: 7000 }]);
    expect(r.s.switched).toEqual({ from: ["a"], to: "b", slide: "b:2" });
    r.send({ type: "slide_now", deck_id: "b", n: 3, title: "Next" });
    r.clock.advance(250);
    expect(r.s.switched).toBeNull();
    for (let n = 4; n < 300; n++) r.send({ type: "slide_now", deck_id: "b", n, title: null });
    r.clock.advance(250);
    expect(r.s.slideMarks).toHaveLength(200);
    expect(r.s.slideMarks[199]?.n).toBe(299);
  });
});
