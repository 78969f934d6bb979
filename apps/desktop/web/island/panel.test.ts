import { describe, expect, it } from "vitest";
import { card, recording } from "../shared/lecture/fixtures";
import { initialLectureState } from "../shared/lecture/state";
import { activityMark, classOverMinutes, mood } from "./looks";
import { PanelController, type PanelPlatform, type PanelState, type Placement } from "./panel";

const pill: Placement = { anchor: "top", look: "pill", notch: { width: 0, height: 30 }, pill: { x: 10, y: 0 } };

// A native side whose panel answers wait until the test lets them go.
function panelRig({ taken = () => false }: { taken?: (c: unknown) => boolean } = {}) {
  const r = recording();
  const calls: unknown[][] = [];
  const waiting: { resolve: () => void; reject: () => void }[] = [];
  const deferred = (name: string, ...args: unknown[]) => {
    calls.push([name, ...args]);
    return new Promise<unknown>((resolve, reject) => waiting.push({ resolve: () => resolve(null), reject: () => reject(new Error("no")) }));
  };
  const frames: (() => void)[] = [];
  const platform: PanelPlatform = {
    mascot: {
      openPanel: (big) => deferred("panel_open", big),
      fitPanel: (body, big) => (calls.push(["panel_fit", body, big]), Promise.resolve()),
      closePanel: () => deferred("panel_close"),
      slide: (dx, dy) => (calls.push(["slide", dx, dy]), Promise.resolve({ x: dx, y: dy })),
      slideEnd: () => (calls.push(["slide_end"]), Promise.resolve({ at: 0.25, down: 0.5 })),
    },
    mainWindow: { show: () => (calls.push(["main_show"]), Promise.resolve()) },
    capture: { stop: () => (calls.push(["capture_stop"]), Promise.resolve()) },
    settings: { write: (p) => (calls.push(["settings", p]), Promise.resolve()) },
  };
  const panel = new PanelController(platform, r.model, r.clock, taken, (f) => frames.push(f));
  r.model.store.subscribe((s, before) => panel.lectureChanged(s, before));
  const answer = async (ok = true) => {
    const w = waiting.shift();
    if (ok) w?.resolve();
    else w?.reject();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const names = () => calls.map((c) => c[0]);
  const t = Object.assign(r, { panel, calls, answer, names, frames });
  return Object.defineProperty(t, "p", { get: () => panel.state }) as typeof t & { readonly p: PanelState };
}

describe("the panel", () => {
  it.each([
    [100, false],
    [150, true],
  ])("opens after hovering %i ms: %s", (ms, opens) => {
    const t = panelRig();
    t.panel.hover(true);
    t.clock.advance(ms);
    t.panel.hover(false);
    expect(t.p.open).toBe(opens);
  });

  it("closes 260 ms after the student's pointer leaves, but not when the program opened it", async () => {
    const t = panelRig();
    t.panel.hover(true);
    t.clock.advance(140);
    await t.answer();
    t.panel.hover(false);
    t.clock.advance(259);
    expect(t.p.open).toBe(true);
    t.clock.advance(1);
    expect(t.p.open).toBe(false);
    t.send(card(5000));
    expect(t.p).toMatchObject({ open: true, byCard: true });
    t.panel.hover(true);
    t.panel.hover(false);
    t.clock.advance(1000);
    expect(t.p.open).toBe(true);
  });

  it("sizes the native panel one call at a time and publishes only what it confirmed", async () => {
    const t = panelRig();
    t.panel.placement(pill);
    t.panel.open(false);
    t.panel.measured(230);
    t.panel.resize(true);
    expect(t.calls).toEqual([["panel_open", false]]);
    expect(t.p.shown).toBe(false);
    await t.answer();
    expect(t.calls.slice(1)).toEqual([["panel_fit", 200, false], ["panel_open", true]]);
    await t.answer();
    expect(t.calls.slice(3)).toEqual([["panel_fit", 200, true]]);
    expect(t.p).toMatchObject({ shown: true, big: true });
    t.panel.measured(330);
    expect(t.calls.slice(4)).toEqual([["panel_fit", 300, true]]);
  });

  it("ignores answers of calls made before a reset, and resets when a call fails", async () => {
    const t = panelRig();
    t.panel.placement(pill);
    t.panel.open(false);
    t.panel.placement(pill); // the island was shown again: its native panel is closed
    expect(t.p.open).toBe(false);
    await t.answer();
    expect(t.p.shown).toBe(false);
    t.panel.open(false);
    await t.answer(false);
    expect(t.p).toMatchObject({ open: false, shown: false, present: true });
  });

  it("brings a big panel back to small for a new card and closes it when the card hides", async () => {
    const t = panelRig();
    t.panel.placement(pill);
    t.panel.open(false);
    await t.answer();
    t.panel.resize(true);
    await t.answer();
    t.send(card(5000));
    expect(t.p).toMatchObject({ open: true, byCard: true, big: false });
    t.clock.advance(45_000);
    expect(t.p).toMatchObject({ open: false, leaving: true });
  });

  it("keeps the panel open under the pointer when the card hides, losing only its by-card mark", () => {
    const t = panelRig();
    t.panel.placement(pill);
    t.send(card(5000));
    t.panel.hover(true);
    t.model.pointerOnCard(false); // the pointer is on the island, not the card
    t.clock.advance(60_000);
    expect(t.s.card).toBeNull();
    expect(t.p).toMatchObject({ open: true, byCard: false });
  });

  it("does not open for a card the freeze window takes", () => {
    const t = panelRig({ taken: () => true });
    t.send(card(5000));
    expect(t.p.open).toBe(false);
  });

  it("greets once per lecture and folds after 2.8 s when nothing shows", () => {
    const t = panelRig();
    t.panel.placement(pill);
    expect(t.p).toMatchObject({ open: true, byCard: true });
    t.clock.advance(2800);
    expect(t.p.open).toBe(false);
    t.panel.placement(pill);
    expect(t.p.open).toBe(false);
  });

  it("folds when the student dismisses the card from the panel", () => {
    const t = panelRig();
    t.panel.placement(pill);
    t.send(card(5000));
    t.model.dismissCard();
    expect(t.p.open).toBe(false);
  });

  it.each([
    ["dismisses the card", false, ["cardDismissed"]],
    ["with the stop question dismisses nothing", true, []],
  ])("tucking %s", (_, asked, native) => {
    const t = panelRig();
    t.panel.placement(pill);
    t.send(card(5000));
    if (asked) t.panel.askStop();
    t.panel.tuck();
    expect(t.p.open).toBe(false);
    expect(t.capture.calls.map((c) => c[0])).toEqual(native);
  });

  it.each([
    [3, false],
    [4, true],
  ])("a drag of %i px slides: %s", async (px, slides) => {
    const t = panelRig();
    t.panel.placement(pill);
    t.clock.advance(2800);
    t.panel.pointerDown(0, 0);
    t.panel.pointerMove(px, 0);
    for (const f of t.frames.splice(0)) f();
    const slid = t.panel.pointerUp();
    await t.panel.ending;
    t.panel.stripClick();
    expect(slid).toBe(slides);
    expect(t.p.open).toBe(!slides);
    if (slides) expect(t.calls.filter((c) => c[0] !== "panel_open" && c[0] !== "panel_close")).toEqual([
      ["slide", 4, 0], ["slide_end"], ["settings", { islandAt: 0.25, islandDown: 0.5 }]]);
  });
});

describe("the island's looks", () => {
  const at = (extra: Partial<typeof initialLectureState>) => ({ ...initialLectureState, ...extra });
  it.each([
    [at({ markedAt: 100, degraded: true }), 999, "marked"],
    [at({ markedAt: 100, degraded: true }), 1000, "offline"],
    [at({ cardAlertAt: 0, status: "recording" }), 2599, "alert"],
    [at({ cardAlertAt: 0, status: "recording" }), 2600, "listening"],
    [at({ status: "stopping" }), 0, "thinking"],
    [at({ assist: "asking", status: "recording" }), 0, "thinking"],
    [at({}), 0, "awake"],
  ])("mood %#", (s, now, expected) => expect(mood(s, now)).toBe(expected));

  it.each([
    [at({ status: "recording", startedAt: 0 }), true, { tone: "live", minutes: "31m" }],
    [at({ status: "recording", startedAt: 0 }), false, { tone: "live", minutes: null }],
    [at({ status: "recording", startedAt: 0, lost: "microphone" }), true, { tone: "caution", minutes: "31m" }],
    [at({ status: "starting" }), true, { tone: "quiet", minutes: null }],
    [at({ status: "ended", startedAt: 0 }), true, null],
  ])("activity mark %#", (s, notchTime, expected) => expect(activityMark(s, 31 * 60_000 + 59_000, notchTime)).toEqual(expected));

  it("counts at least one minute to the class's end", () => {
    expect(classOverMinutes(30_000, 0)).toBe(1);
    expect(classOverMinutes(120_001, 0)).toBe(3);
    expect(classOverMinutes(0, 10_000)).toBe(1);
  });
});
