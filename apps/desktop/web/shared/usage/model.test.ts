import { describe, expect, it } from "vitest";
import { ApiError, type UsageBatch } from "../api";
import { FakeClock, settle } from "../clock";
import { FakeShell, settingsKey } from "../platform";
import { testWindow } from "../platform/testing";
import type { UsageEvent } from "./events";
import { UsageModel, flushLimitMs } from "./model";

const start = Date.UTC(2026, 11, 16, 9, 0, 0);

// The model on a fake shell and a usage service that answers as the test says.
async function setup(options: { sharing?: boolean; answer?: (batch: UsageBatch) => Promise<unknown> } = {}) {
  const shell = new FakeShell();
  if (options.sharing === false) shell.store.set(settingsKey, JSON.stringify({ usageStats: false }));
  const clock = new FakeClock(start);
  const { platform, host } = testWindow(shell, "main", { clock });
  const batches: UsageBatch[] = [];
  const answer = options.answer ?? (async () => ({ accepted: 0, dropped: 0 }));
  const api = {
    sendUsage: async (batch: UsageBatch) => {
      batches.push(batch);
      await answer(batch);
      return { accepted: batch.events.length, dropped: 0 };
    },
  };
  const model = new UsageModel(api, platform, clock);
  await model.start();
  await settle();
  const events = () => batches.flatMap((b) => b.events as UsageEvent[]);
  return { shell, clock, host, model, batches, events };
}

const home = { screen: "home", tab: null, layout: null } as const;
const classes = { screen: "classes", tab: null, layout: null } as const;
const live = { screen: "live", tab: null, layout: "side" } as const;

describe("usage queue", () => {
  it("sends one batch of 100 at the 100th tap; the 101st waits", async () => {
    const { model, batches } = await setup();
    model.show(home);
    for (let i = 0; i < 101; i++) model.tap("settings_open");
    await settle();
    expect(batches.map((b) => b.events.length)).toEqual([100]);
    expect(batches[0]).toMatchObject({ app_version: "dev", os: "windows" });
    expect(batches[0]!.events[0]).toEqual({
      event: "ui_action", action: "settings_open", from: "home", at: "2026-12-16T09:00:00.000Z",
    });
  });

  it("holds the newest 500 while the service is down, and sends again when the window is hidden", async () => {
    let down = true;
    const { model, batches, host } = await setup({
      answer: async () => {
        if (down) throw new TypeError("fetch failed");
      },
    });
    model.show(home);
    for (let i = 0; i < 600; i++) model.changed(i < 100 ? "notch_time" : "island", i < 100 ? "off" : "pill");
    await settle();
    // The one try, at the 100th event; after a failure new events no longer send.
    expect(batches).toHaveLength(1);
    down = false;
    host.visible = false;
    host.fire("document", "visibilitychange");
    await settle();
    expect(batches.slice(1).map((b) => b.events.length)).toEqual([100]);
    for (let i = 0; i < 4; i++) await model.flush();
    const sent = batches.slice(1).flatMap((b) => b.events as UsageEvent[]);
    // The first 100, put back in front, were the oldest and are gone.
    expect(sent).toHaveLength(500);
    expect(sent.some((e) => e.event === "setting_changed" && e.setting === "notch_time")).toBe(false);
  });

  it("drops a batch the service refuses as malformed or too large", async () => {
    let tries = 0;
    const { model, batches, host } = await setup({
      answer: async () => {
        tries++;
        throw new ApiError(413, "/usage", null);
      },
    });
    model.show(home);
    model.tap("sign_out");
    host.focused = false;
    host.visible = false;
    host.fire("document", "visibilitychange");
    await settle();
    await model.flush();
    expect(tries).toBe(1);
    expect(batches[0]!.events).toHaveLength(1);
  });

  it("ends a flush after its time limit when the send stalls", async () => {
    const { model, clock } = await setup({ answer: () => new Promise(() => undefined) });
    model.show(home);
    model.tap("update_restart");
    let done = false;
    void model.flush().then(() => (done = true));
    await clock.advanceAsync(flushLimitMs - 1);
    expect(done).toBe(false);
    await clock.advanceAsync(1);
    expect(done).toBe(true);
  });
});

describe("usage meters", () => {
  it("cuts an idle screen at five minutes after the last activity, but never the live screen", async () => {
    const { model, clock, host, events } = await setup();
    model.show(classes);
    clock.advance(60_000);
    host.fire("window", "pointermove");
    clock.advance(6 * 3600_000);
    await model.flush();
    expect(events().filter((e) => e.event === "screen_time")).toEqual([
      { event: "screen_time", screen: "classes", tab: null, layout: null, ms: 360_000, at: "2026-12-16T09:00:00.000Z" },
    ]);
    model.show(live);
    clock.advance(3 * 3600_000);
    await model.flush();
    expect(events().filter((e) => e.event === "screen_time").at(-1)).toMatchObject({ screen: "live", ms: 3 * 3600_000 });
  });

  it("records no time for a visit under a second, yet counts it toward the stretch of use", async () => {
    const { model, clock, events } = await setup();
    model.show(classes);
    clock.advance(700);
    model.show(home);
    clock.advance(1500);
    model.show(null);
    await model.flush();
    expect(events().map((e) => [e.event, "screen" in e ? e.screen : null, "ms" in e ? e.ms : null])).toEqual([
      ["screen_time", "home", 1500],
      ["app_foreground", null, 2200],
    ]);
  });

  it("records nothing of the time before sharing was turned on again, and says it was turned on", async () => {
    const { model, clock, events } = await setup();
    model.show(home);
    clock.advance(5000);
    model.share(false);
    clock.advance(5000);
    model.share(true);
    clock.advance(2000);
    await model.flush();
    expect(events().map((e) => e.event)).toEqual(["setting_changed", "screen_time", "app_foreground"]);
    expect(events()[0]).toMatchObject({ setting: "usage_stats", value: "on" });
    expect(events()[1]).toMatchObject({ ms: 2000 });
  });

  it("records nothing while sharing is off from the start", async () => {
    const { model, clock, events, shell } = await setup({ sharing: false });
    model.show(home);
    model.tap("sign_out");
    shell.emit("session://rejected", "tokens");
    clock.advance(5000);
    await model.flush();
    expect(events()).toEqual([]);
  });
});

describe("events from elsewhere", () => {
  it("takes relayed island events that fit the table exactly and names unknown refused messages", async () => {
    const { model, shell, events } = await setup();
    const relayed = { event: "notch_open", view: "name_card", by: "app", ms: 4000, at: "2026-12-16T08:59:00.000Z" };
    shell.emit("usage://relayed", relayed);
    shell.emit("usage://relayed", { ...relayed, ms: 14_400_001 });
    shell.emit("usage://relayed", { ...relayed, words: "what the professor said" });
    shell.emit("session://rejected", "card");
    shell.emit("session://rejected", "mystery");
    model.lectureUnavailable("http", 503.5);
    await model.flush();
    expect(events()).toEqual([
      relayed,
      { event: "message_rejected", message: "card", at: "2026-12-16T09:00:00.000Z" },
      { event: "message_rejected", message: "unknown", at: "2026-12-16T09:00:00.000Z" },
      { event: "lecture_unavailable", reason: "http", status: null, at: "2026-12-16T09:00:00.000Z" },
    ]);
  });
});
