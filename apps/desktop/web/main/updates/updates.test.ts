import { describe, expect, it } from "vitest";
import { FakeClock, settle } from "../../shared/clock";
import { FakeShell, type LaunchRecord, type Updates } from "../../shared/platform";
import { testWindow } from "../../shared/platform/testing";
import { UsageModel, flushLimitMs } from "../../shared/usage";
import { UpdateClient, installingKey, lastVersionKey, withUsage } from "./client";
import { UpdateModel, noticeTimers } from "./model";

// The shell's updater on the fake shell: an update of `version` when one is published.
function updaterShell(published: string | null, running = "0.1.33") {
  const shell = new FakeShell();
  shell.handle("plugin:app|version", () => running);
  shell.handle("plugin:updater|check", () => (published ? { handle: 7, version: published, current: running, notes: "", date: "2026-12-01T10:00:00Z" } : null));
  shell.handle("plugin:updater|download", ({ handle }) => (handle === 7 ? { handle: 8, size: 1024 } : Promise.reject("no update with handle 8")));
  shell.handle("plugin:updater|install", () => null);
  shell.handle("plugin:process|restart", () => null);
  let client!: UpdateClient;
  testWindow(shell, "main", { updates: (base, updater) => (client = new UpdateClient(updater, base.secureStore)) });
  return { shell, client };
}

describe("update client", () => {
  it("finds, tells, downloads, then installs and restarts with the version marked as installing", async () => {
    const { shell, client } = updaterShell("0.1.34");
    const told: string[] = [];
    const [a, b] = await Promise.all([client.check((v) => told.push(`a ${v}`)), client.check((v) => told.push(`b ${v}`))]);
    expect([a, b]).toEqual(["0.1.34", "0.1.34"]);
    expect(told).toEqual(["a 0.1.34", "b 0.1.34"]);
    expect(shell.commands("plugin:updater|check")).toHaveLength(1);
    expect(await client.check()).toBe("0.1.34");
    expect(shell.commands("plugin:updater|check")).toHaveLength(1);

    await client.restart(() => false);
    expect(shell.commands("plugin:updater|install")).toEqual([]);
    await client.restart(() => true);
    expect(shell.store.get(installingKey)).toBe("0.1.34");
    expect(shell.commands().map((c) => c.command).slice(-2)).toEqual(["plugin:updater|install", "plugin:process|restart"]);
    expect(shell.commands("plugin:updater|install")[0]!.args).toEqual({ update: 7, bytes: 8 });
  });

  it.each([
    ["nothing published", (s: FakeShell) => s.handle("plugin:updater|check", () => null), null],
    ["a failed check", (s: FakeShell) => s.handle("plugin:updater|check", () => Promise.reject("offline")), null],
    ["a failed download", (s: FakeShell) => s.handle("plugin:updater|download", () => Promise.reject("offline")), null],
    ["an answer that does not fit", (s: FakeShell) => s.handle("plugin:updater|check", () => ({ version: 3 })), null],
  ])("answers null for %s", async (_, arrange, answer) => {
    const { shell, client } = updaterShell("0.1.34");
    arrange(shell);
    expect(await client.check()).toBe(answer);
  });

  it.each([
    ["first start ever", null, null, { previous: null, failed: null }],
    ["after an update", "0.1.32", null, { previous: "0.1.32", failed: null }],
    ["after an install that did not come up", "0.1.33", "0.1.34", { previous: "0.1.33", failed: "0.1.34" }],
    ["after an install that came up", "0.1.32", "0.1.33", { previous: "0.1.32", failed: null }],
  ])("tells the launch %s, keeps the version and forgets the install", async (_, last, installing, record) => {
    const { shell, client } = updaterShell(null);
    if (last) shell.store.set(lastVersionKey, last);
    if (installing) shell.store.set(installingKey, installing);
    expect(await client.launched()).toEqual({ version: "0.1.33", ...record });
    expect(await client.launched()).toEqual({ version: "0.1.33", ...record });
    expect(shell.store.get(lastVersionKey)).toBe("0.1.33");
    expect(shell.store.has(installingKey)).toBe(false);
  });

  it("restarts after the usage flush's bound when the usage send stalls", async () => {
    const clock = new FakeClock();
    const { platform } = testWindow(new FakeShell(), "main", { clock });
    const stalled = { sendUsage: () => new Promise<never>(() => undefined) };
    const usage = new UsageModel(stalled, platform, clock);
    await usage.start();
    usage.show({ screen: "home", tab: null, layout: null });
    const log: string[] = [];
    const client: Updates = { check: async () => null, launched: async () => null, restart: async () => void log.push("restart") };
    const done = withUsage(client, usage).restart(() => true);
    await settle();
    expect(log).toEqual([]);
    clock.advance(flushLimitMs);
    await done;
    expect(log).toEqual(["restart"]);
  });
});

// A scripted client: what check finds, the launch record, and a restart that may fail.
class Client implements Updates {
  found: string | null = null;
  launch: LaunchRecord | null = { version: "0.1.33", previous: "0.1.33", failed: null };
  restarts = 0;
  restartFails = false;
  holdCheck: (() => void) | null = null;
  async check(onFound?: (v: string) => void) {
    if (this.found) onFound?.(this.found);
    if (this.holdCheck) await new Promise<void>((r) => (this.holdCheck = r));
    return this.found;
  }
  async launched() {
    return this.launch;
  }
  async restart(shouldContinue: () => boolean) {
    if (!shouldContinue()) return;
    this.restarts++;
    if (this.restartFails) throw new Error("install failed");
  }
}

function watched(found: string | null, live = false) {
  const client = new Client();
  client.found = found;
  const state = { live };
  const model = new UpdateModel(client, () => state.live);
  let ended: () => void = () => undefined;
  const stop = model.watch((h) => {
    ended = h;
    return () => undefined;
  });
  return { client, model, state, stop, ended: () => ended() };
}

describe("update model", () => {
  it("installs a found update once the notice was seen", async () => {
    const t = watched("0.1.34");
    await settle();
    expect(t.model.state.updating).toBe("0.1.34");
    expect(t.client.restarts).toBe(0);
    t.model.seen();
    await settle();
    expect(t.client.restarts).toBe(1);
    expect(t.model.state.installing).toBe(true);
  });

  it("offers an update found while live, and installs it after class on Update now", async () => {
    const t = watched("0.1.34", true);
    await settle();
    expect(t.model.state).toMatchObject({ offered: "0.1.34", updating: null });
    await t.model.update();
    expect(t.client.restarts).toBe(0);
    t.state.live = false;
    const done = t.model.update();
    await settle();
    t.model.seen();
    await done;
    expect(t.client.restarts).toBe(1);
  });

  it("abandons the install when a lecture starts during the notice, and offers it", async () => {
    const t = watched("0.1.34");
    await settle();
    t.model.lectureStarted();
    await settle();
    expect(t.model.state).toMatchObject({ updating: null, offered: "0.1.34", installing: false });
    expect(t.client.restarts).toBe(0);
  });

  it("does not install when the recording starts between the gate and the restart", async () => {
    const t = watched("0.1.34");
    await settle();
    t.state.live = true;
    t.model.seen();
    await settle();
    expect(t.client.restarts).toBe(0);
    expect(t.model.state.offered).toBe("0.1.34");
  });

  it("offers a version whose install did not come up instead of installing it", async () => {
    const client = new Client();
    client.found = "0.1.34";
    client.launch = { version: "0.1.33", previous: "0.1.33", failed: "0.1.34" };
    const model = new UpdateModel(client, () => false);
    model.watch(() => () => undefined);
    await settle();
    model.seen();
    await settle();
    expect(client.restarts).toBe(0);
    expect(model.state).toMatchObject({ offered: "0.1.34", updating: null });
  });

  it("offers the version again when the install fails", async () => {
    const t = watched("0.1.34");
    t.client.restartFails = true;
    await settle();
    t.model.seen();
    await settle();
    expect(t.model.state).toMatchObject({ offered: "0.1.34", updating: null, installing: false });
  });

  it("looks again after every lecture without installing", async () => {
    const t = watched(null);
    await settle();
    expect(t.model.state.latest).toBe(true);
    t.client.found = "0.1.35";
    t.ended();
    await settle();
    expect(t.model.state).toMatchObject({ offered: "0.1.35", latest: false, updating: null });
    expect(t.client.restarts).toBe(0);
  });

  it("ignores answers that come after the watch stopped", async () => {
    const client = new Client();
    client.found = "0.1.34";
    client.holdCheck = () => undefined;
    const model = new UpdateModel(client, () => false);
    const stop = model.watch(() => () => undefined);
    await settle();
    stop();
    client.holdCheck();
    await settle();
    expect(model.state).toMatchObject({ offered: null });
    expect(client.restarts).toBe(0);
  });

  it("looks on the student's asking and shows the version", async () => {
    const client = new Client();
    const model = new UpdateModel(client, () => false);
    await model.lookNow();
    expect(model.state).toMatchObject({ looking: false, version: "0.1.33", latest: true, offered: null });
    client.found = "0.1.34";
    const asked = model.lookNow();
    expect(model.state.looking).toBe(true);
    await asked;
    expect(model.state).toMatchObject({ offered: "0.1.34", latest: false });
  });

  it.each([
    ["no launch record", null, true, null],
    ["the same version", { version: "0.1.33", previous: "0.1.33", failed: null }, true, null],
    ["first start, signed in", { version: "0.1.33", previous: null, failed: null }, true, "0.1.33"],
    ["first start, on the sign-in screen", { version: "0.1.33", previous: null, failed: null }, false, null],
    ["after an update", { version: "0.1.33", previous: "0.1.32", failed: null }, false, "0.1.33"],
  ])("settles with %s", async (_, launch, signedIn, updated) => {
    const client = new Client();
    client.launch = launch;
    const model = new UpdateModel(client, () => false);
    expect(model.known).toBe(false);
    await model.settle(signedIn);
    expect(model.known).toBe(true);
    expect(model.state.updated).toBe(updated);
    model.dismiss();
    expect(model.state.updated).toBeNull();
  });
});

describe("notice timers", () => {
  it("reports the updating notice seen after 1.5 s", () => {
    const clock = new FakeClock();
    const log: string[] = [];
    noticeTimers(clock, "updating", false, { seen: () => log.push("seen"), fade: () => log.push("fade"), dismiss: () => log.push("dismiss") });
    clock.advance(1499);
    expect(log).toEqual([]);
    clock.advance(1);
    expect(log).toEqual(["seen"]);
  });

  it.each([
    [false, 4820],
    [true, 4440],
  ])("fades the updated notice at 4.2 s and dismisses it after the fade (reduced motion %s)", (reduced, gone) => {
    const clock = new FakeClock();
    const log: string[] = [];
    noticeTimers(clock, "updated", reduced, { seen: () => log.push("seen"), fade: () => log.push(`fade ${clock.now()}`), dismiss: () => log.push(`dismiss ${clock.now()}`) });
    clock.advance(10_000);
    expect(log).toEqual(["fade 4200", `dismiss ${gone}`]);
  });
});
