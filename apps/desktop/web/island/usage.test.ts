import { describe, expect, it } from "vitest";
import { FakeClock } from "../shared/clock";
import { card } from "../shared/lecture/fixtures";
import type { Card } from "../shared/lecture/schemas";
import { initialLectureState, type LectureState, type Tool } from "../shared/lecture/state";
import { FakeShell } from "../shared/platform/fake-shell";
import { settingsKey } from "../shared/platform/settings";
import { testWindow } from "../shared/platform/testing";
import type { UsageEvent } from "../shared/usage/events";
import { islandPage } from "./page";
import type { PanelState } from "./panel";
import { IslandUsage, panelView } from "./usage";

const rec: LectureState = { ...initialLectureState, status: "recording" };
const closed = { wide: false } as PanelState;
const shownCard = (trigger: Card["trigger"]): Card => ({ trigger, at_ms: 0, concept: "c", context: "", fragments: [] });
const ready: Tool = { tool: "suggest", status: "ready", questions: [] };

describe("the island's view for the usage meter", () => {
  it.each<[string, Partial<LectureState>, boolean, ReturnType<typeof panelView>]>([
    ["nothing", {}, false, "buttons"],
    ["the wide view over a card", { card: shownCard("name") }, true, "discussion"],
    ["a name card", { card: shownCard("name") }, false, "name_card"],
    ["a question card", { card: shownCard("question") }, false, "question_card"],
    ["a help card", { card: shownCard("assist") }, false, "assist_card"],
    ["a waiting help request", { assist: "asking" }, false, "buttons"],
    ["a help note", { assist: "no_card" }, false, "note"],
    ["a waiting catch-up", { tool: { tool: "catch_up", minutes: 5, status: "asking" } }, false, "buttons"],
    ["a catch-up", { tool: { tool: "catch_up", minutes: 5, status: "ready", markedAtMs: 0, now: null, lines: [] } }, false, "catch_up"],
    ["questions to ask", { tool: ready }, false, "ask"],
    ["a tool's note", { tool: { tool: "suggest", status: "nothing_heard" } }, false, "note"],
    ["the class-over prompt", { classOver: { stopsAt: 0 } }, false, "class_over"],
  ])("%s", (_, s, wide, view) => expect(panelView({ ...rec, ...s }, { ...closed, wide }, () => false)).toBe(view));

  it("does not count a card the freeze window took", () => {
    expect(panelView({ ...rec, card: shownCard("name") }, closed, () => true)).toBe("buttons");
  });
});

describe("the island's usage meter", () => {
  const start = Date.parse("2026-12-16T09:00:00.000Z");
  function meter() {
    const clock = new FakeClock(start);
    const sent: UsageEvent[] = [];
    const usage = new IslandUsage(clock, (e) => sent.push(e));
    usage.share(true);
    return { clock, sent, usage };
  }

  it("sends each view's time when the view, the opener or the panel changes, from 1 s up to 30 min", () => {
    const { clock, sent, usage } = meter();
    usage.step({ view: "name_card", by: "app" });
    clock.advance(4000);
    usage.step({ view: "name_card", by: "app" });
    clock.advance(1000);
    usage.step({ view: "name_card", by: "student" });
    clock.advance(999);
    usage.step({ view: "buttons", by: "student" });
    clock.advance(3_600_000);
    usage.step(null);
    clock.advance(5000);
    usage.step(null);
    expect(sent).toEqual([
      { event: "notch_open", view: "name_card", by: "app", ms: 5000, at: "2026-12-16T09:00:00.000Z" },
      { event: "notch_open", view: "buttons", by: "student", ms: 1_800_000, at: "2026-12-16T09:00:05.999Z" },
    ]);
  });

  it("drops the running interval when sharing is switched off, and sends taps only while sharing", () => {
    const { clock, sent, usage } = meter();
    usage.step({ view: "discussion", by: "student" });
    clock.advance(5000);
    usage.tap("hud_expand");
    usage.share(false);
    usage.tap("point_open");
    usage.step(null);
    usage.share(true);
    usage.step({ view: "buttons", by: "student" });
    clock.advance(2000);
    usage.step(null);
    expect(sent).toEqual([
      { event: "ui_action", action: "hud_expand", from: "notch", at: "2026-12-16T09:00:05.000Z" },
      { event: "notch_open", view: "buttons", by: "student", ms: 2000, at: "2026-12-16T09:00:05.000Z" },
    ]);
  });
});

describe("the island page's meter", { timeout: 20_000 }, () => {
  const placement = { anchor: "top", look: "pill", notch: { width: 0, height: 30 }, pill: { x: 0, y: 0 } };
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  async function page(stored: Record<string, unknown> = {}) {
    const shell = new FakeShell();
    for (const c of ["panel_open", "panel_close", "panel_fit", "mascot_placement"]) shell.handle(c, () => null);
    shell.store.set(settingsKey, JSON.stringify(stored));
    const clock = new FakeClock(Date.parse("2026-12-16T09:00:00.000Z"));
    const { platform } = testWindow(shell, "mascot", { clock });
    const p = islandPage(platform, clock, (f) => [f], () => undefined);
    await settle();
    const relayed = () =>
      shell.commands("plugin:event|emit").filter((c) => c.args.event === "usage://relayed").map((c) => c.args.payload);
    const state = (status: string) => shell.emit("capture://state", { status, degraded: false, elapsedMs: 0 });
    return { shell, clock, p, relayed, state };
  }

  it("relays how long a card kept the panel open, and the tuck that put it away", async () => {
    const t = await page();
    t.state("starting");
    t.state("recording");
    t.shell.emit("session://message", card(5000));
    await settle();
    expect(t.p.panel.state).toMatchObject({ open: true, byCard: true });
    t.clock.advance(6000);
    t.p.panel.tuck();
    await settle();
    expect(t.relayed()).toEqual([
      { event: "notch_open", view: "name_card", by: "app", ms: 6000, at: "2026-12-16T09:00:00.000Z" },
      { event: "ui_action", action: "island_tuck", from: "notch", at: "2026-12-16T09:00:06.000Z" },
    ]);
    t.p.dispose();
  });

  it("relays nothing while the student shares no usage", async () => {
    const t = await page({ usageStats: false });
    t.shell.emit("mascot://placement", placement);
    await settle();
    t.p.panel.open(false);
    t.clock.advance(6000);
    t.p.panel.outside();
    await settle();
    expect(t.relayed()).toEqual([]);
    t.p.dispose();
  });
});
