import { describe, expect, it } from "vitest";
import { card, recording, token, tokens } from "../shared/lecture/fixtures";
import { initialLectureState } from "../shared/lecture/state";
import { FakeClock } from "../shared/clock";
import { FreezeController, type FreezePlatform, type OnName } from "./controller";
import { generate } from "../shared/name/spellings";
import { frost } from "./frost";
import { FreezePage, PUT_AWAY_FALLBACK_MS } from "./page-model";
import { freezeView, quoteHeard, readFreezeView, type FreezeView } from "./view";

const spell = (first: string) => [first];

function freezeRig(onName: OnName = "freeze") {
  const r = recording();
  const calls: [string, FreezeView?][] = [];
  const handlers: Record<string, () => void> = {};
  let failShow = false;
  const platform: FreezePlatform = {
    freeze: {
      show: (v) => (calls.push(["show", v]), failShow ? Promise.reject(new Error("no monitor")) : Promise.resolve()),
      update: (v) => (calls.push(["update", v]), Promise.resolve()),
      hide: () => (calls.push(["hide"]), Promise.resolve()),
      onPutAway: (h) => ((handlers.putAway = h), () => undefined),
      onAsked: (h) => ((handlers.asked = h), () => undefined),
    },
    settings: { read: () => Promise.resolve({ onName }), onChanged: () => () => undefined },
    mascot: { onPlacement: () => () => undefined },
  };
  const controller = new FreezeController(platform, r.model, spell);
  return Object.assign(r, { controller, calls, handlers, failShow: () => (failShow = true), kinds: () => calls.map((c) => c[0]) });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the freeze controller", () => {
  it("never freezes for a name with the island chosen", async () => {
    const f = freezeRig("notch");
    await settle();
    f.send(card(5000));
    expect(f.calls).toEqual([]);
    expect(f.controller.takes(f.s.card!)).toBe(false);
  });

  it("shows a provisional name card, updates it with heard words and its real version, and hides with the model", async () => {
    const f = freezeRig();
    await settle();
    f.send(tokens(token("so", 4000, 4500)));
    f.clock.advance(0);
    f.send(card(5000, { context: "", lookup: "thinking", name: "Ana" }));
    expect(f.kinds()).toEqual(["show"]);
    expect(f.calls[0]?.[1]).toMatchObject({ thinking: true, answer: "Thinking…", key: null });
    f.send(tokens(token("Ana what do you think", 5000, 6000)));
    f.clock.advance(250);
    expect(f.calls[1]).toEqual(["update", expect.objectContaining({ heard: "Ana what do you think" })]);
    f.send(tokens(token("", 6000, 6001, { is_final: false })));
    f.clock.advance(250);
    expect(f.kinds()).toEqual(["show", "update"]); // the same words are not sent again
    f.send(card(5000, { answer: "Forty-two", name: "Ana" }));
    expect(f.kinds()).toEqual(["show", "update", "update"]);
    f.clock.advance(45_000);
    expect(f.kinds()).toEqual(["show", "update", "update", "hide"]);
  });

  it("keeps a card put away out of the window and gives it to the panel", async () => {
    const f = freezeRig();
    await settle();
    f.send(card(5000, { lookup: "thinking" }));
    f.handlers.putAway?.();
    expect(f.controller.takes(f.s.card!)).toBe(false);
    f.send(card(5000));
    expect(f.kinds()).toEqual(["show"]);
    f.send({ type: "ended", reason: "stopped" });
    expect(f.controller.takes(f.s.cards[0]!)).toBe(true); // the next lecture starts afresh
  });

  it("gives a card to the panel when the window could not show it", async () => {
    const f = freezeRig();
    await settle();
    f.failShow();
    let told = 0;
    f.controller.onChange(() => told++);
    f.send(card(5000));
    await settle();
    expect(f.controller.takes(f.s.card!)).toBe(false);
    expect(f.controller.showing).toBeNull();
    expect(told).toBe(1);
  });

  it("answers a freeze page that asks with the view shown", async () => {
    const f = freezeRig();
    await settle();
    f.handlers.asked?.();
    expect(f.calls).toEqual([]);
    f.send(card(5000));
    f.handlers.asked?.();
    expect(f.kinds()).toEqual(["show", "update"]);
  });
});

describe("the freeze view", () => {
  const view = (extra: Record<string, unknown>) =>
    freezeView({ ...card(65_000, extra), type: undefined } as never, initialLectureState, spell);

  it.each([
    ["no name", {}, { name: "You", asked: "Asked you", stamp: "01:05", answer: "Entropy", label: "Know this" }],
    ["an answer with steps", { name: " Ana ", answer: "Do it", steps: true, key: "it" }, { name: "Ana", answer: "Do it", label: "Steps", steps: true, key: "it" }],
    ["an answer", { answer: "Because", key: "Be" }, { label: "Why", key: "Be" }],
    ["a lookup", { lookup: "searching", key: "k", answer: " " }, { answer: "Looking it up on the web…", key: null }],
    ["nothing but a question", { concept: "", context: " What? " }, { asked: "What?", answer: "What?" }],
    ["nothing at all", { concept: "", context: "" }, { asked: "", answer: "" }],
  ])("for a card with %s", (_, extra, expected) => {
    expect(view(extra)).toMatchObject(expected);
  });

  it.each([
    ["so what is it?", "so what is it?"],
    ["and then,", "and then…"],
    ["the next one", "the next one…"],
  ])("quotes %j as %j", (heard, quoted) => expect(quoteHeard(heard)).toBe(quoted));

  it("reads only a whole view from another window", () => {
    expect(readFreezeView(view({}))).toEqual(view({}));
    expect(readFreezeView({ ...view({}), label: "Other" })).toBeNull();
  });

  it("draws the same frost for the same size, with n + 1 roots on each edge", () => {
    const drawing = JSON.stringify(frost(320, 200));
    expect(JSON.stringify(frost(320, 200))).toBe(drawing);
    expect(frost(320, 200).roots).toBe(21 + 21 + 14 + 14);
    expect(frost(8, 8).roots).toBe(8);
    expect(JSON.stringify(frost(321, 200))).not.toBe(drawing);
  });
});

describe("the freeze page", () => {
  function pageRig() {
    const clock = new FakeClock();
    const h: Record<string, (v: unknown) => void> = {};
    const calls: string[] = [];
    const page = new FreezePage(
      {
        freeze: {
          onView: (f) => ((h.view = f), () => undefined),
          onUpdate: (f) => ((h.update = f), () => undefined),
          putAway: () => (calls.push("putAway"), Promise.resolve()),
        },
        mainWindow: { show: () => (calls.push("main_show"), Promise.resolve()) },
      },
      clock,
      readFreezeView,
    );
    return { clock, h, calls, page, get s() { return page.store.getState(); } };
  }
  const v = (answer: string) => ({ ...freezeView({ ...card(1), type: undefined } as never, initialLectureState, spell), answer });

  it("puts the view away when the leaving animation ends, once", () => {
    const p = pageRig();
    p.h.view?.(v("a"));
    p.page.leave();
    p.h.update?.(v("b"));
    expect(p.s).toMatchObject({ phase: "out", view: { answer: "a" } });
    p.page.leave();
    p.page.animationEnded("vl-frost-out");
    p.clock.advance(PUT_AWAY_FALLBACK_MS);
    expect(p.calls).toEqual(["putAway"]);
  });

  it("puts the view away on the clock when the animation never ends", () => {
    const p = pageRig();
    p.h.view?.(v("a"));
    p.page.openApp();
    p.clock.advance(PUT_AWAY_FALLBACK_MS - 1);
    expect(p.calls).toEqual(["main_show"]);
    p.clock.advance(1);
    expect(p.calls).toEqual(["main_show", "putAway"]);
  });

  it("takes a new view after being put away and ignores what is not a view", () => {
    const p = pageRig();
    p.h.view?.({ nonsense: true });
    expect(p.s.view).toBeNull();
    p.page.leave();
    expect(p.s.phase).toBe("in");
    p.h.view?.(v("a"));
    p.page.leave();
    p.page.animationEnded("vl-frost-out");
    p.h.view?.(v("b"));
    expect(p.s).toMatchObject({ phase: "in", view: { answer: "b" } });
  });
});

describe("heard words with the name's spellings", () => {
  it("starts at a spelling the generator makes, not only the name as written", () => {
    const r = recording();
    r.send(tokens(token("okay Jasmine can you tell us", 4000, 6000)));
    r.clock.advance(0);
    const view = freezeView({ ...card(5000, { context: "", lookup: "thinking", name: "Jasmin Ortiz" }), type: undefined } as never,
      r.s, (first) => generate(first, "", ""));
    expect(view.heard).toBe("Jasmine can you tell us");
  });
});
