import { describe, expect, it } from "vitest";
import { settle } from "../clock";
import { FakeShell } from "./fake-shell";
import { testWindow } from "./testing";

describe("event subscriptions", () => {
  it("leave no listener behind when stopped in the same turn", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell);
    const heard: unknown[] = [];
    const stop = platform.capture.onState((s) => heard.push(s));
    stop();
    await settle();
    expect(shell.listenerCount("capture://state")).toBe(0);
    shell.emit("capture://state", { status: "idle", degraded: false, elapsedMs: 0 });
    expect(heard).toEqual([]);
  });

  it("remove a listener stopped before its confirmation once the confirmation comes", async () => {
    const shell = new FakeShell();
    shell.holdListens = true;
    const { platform } = testWindow(shell);
    let asked = 0;
    shell.handle("plugin:event|emit", ({ event }) => {
      if (event === "freeze://asked") asked++;
      return null;
    });
    const stop = platform.freeze.onUpdate(() => undefined);
    await settle();
    stop();
    shell.confirmListens();
    await settle();
    expect(shell.listenerCount("freeze://update")).toBe(0);
    // The ready step never ran for a listener that was already given up.
    expect(asked).toBe(0);
  });

  it("run the ready step once the listener is confirmed, and hand over checked payloads only", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell);
    const states: unknown[] = [];
    platform.capture.onState((s) => states.push(s.status));
    const views: unknown[] = [];
    platform.freeze.onUpdate((v) => views.push(v));
    await settle();
    expect(shell.commands("plugin:event|emit").map((c) => c.args.event)).toEqual(["freeze://asked"]);
    shell.emit("capture://state", { status: "recording", degraded: false, elapsedMs: 5 });
    shell.emit("capture://state", { status: "dreaming", degraded: false, elapsedMs: 5 });
    shell.emit("freeze://update", { name: "You" });
    expect(states).toEqual(["recording"]);
    expect(views).toEqual([{ name: "You" }]);
  });
});
