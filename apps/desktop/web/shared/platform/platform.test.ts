import { describe, expect, it } from "vitest";
import { FakeClock, settle } from "../clock";
import { FakeShell } from "./fake-shell";
import { createPlatform } from "./platform";
import { ipcTransport } from "./transport";
import { testWindow } from "./testing";

describe("platform", () => {
  it("opens web links through the shell and refuses the rest", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell);
    await platform.links.open("HTTPS://velmora.app/");
    await expect(platform.links.open("mailto:a@b.c")).rejects.toThrow("not a web link");
    expect(shell.opened).toEqual(["https://velmora.app/"]);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos", "⌘⇧Space"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows", "Ctrl+Shift+Space"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "windows", "Ctrl+Shift+Space"],
  ])("takes its system from %s", (userAgent, os, shortcut) => {
    const platform = createPlatform({ transport: ipcTransport(new FakeShell().window("main")), userAgent });
    expect(platform.os).toBe(os);
    expect(platform.capture.assistShortcut).toBe(shortcut);
  });

  it("gives answers that never fail their callers their fallbacks", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell);
    shell.handle("microphones", () => ({ name: "not a list" }));
    await expect(platform.capture.microphones()).resolves.toEqual([]);
    shell.handle("microphones", () => Promise.reject("audio layer down"));
    await expect(platform.capture.microphones()).resolves.toEqual([]);
    shell.handle("login_item_get", () => "true");
    await expect(platform.loginItem.enabled()).resolves.toBe(false);
    shell.handle("login_item_get", () => true);
    await expect(platform.loginItem.enabled()).resolves.toBe(true);
    await expect(platform.clipboard.writeText("x")).rejects.toThrow("no clipboard");
    await expect(platform.auth.token()).rejects.toThrow("no sign-in in this window");
    await expect(platform.updates.check()).resolves.toBeNull();
  });

  it("passes native failure texts through as they are", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell);
    shell.handle("capture_start", () => Promise.reject("already recording"));
    await expect(platform.capture.start({
      venue: "room", microphone: "built-in", sessionUrl: "wss://x/v1/session", sessionToken: "t", lectureId: "l", sessionId: "s",
    })).rejects.toThrow("already recording");
    await expect(platform.capture.suggest()).rejects.toThrow("Command suggest not found");
  });

  it("puts a freeze view away by telling every window before it hides the window", async () => {
    const shell = new FakeShell();
    shell.handle("freeze_hide", () => null);
    const { platform } = testWindow(shell, "mascot");
    await platform.freeze.putAway();
    expect(shell.commands().map((c) => [c.command, c.args.event])).toEqual([
      ["plugin:event|emit", "freeze://put-away"],
      ["freeze_hide", undefined],
    ]);
  });

  it("gives the freeze window's preset view before the views that follow", async () => {
    const shell = new FakeShell();
    const { platform } = testWindow(shell, "freeze", { freezePreset: () => ({ name: "Ada" }) });
    const views: unknown[] = [];
    platform.freeze.onView((v) => views.push(v));
    await settle();
    shell.emit("freeze://view", { name: "You" });
    expect(views).toEqual([{ name: "Ada" }, { name: "You" }]);
  });
});

describe("main window presence", () => {
  it("drops an answer that a newer check overtook, and counts a failed question as visible", async () => {
    const shell = new FakeShell();
    const answers: ((v: unknown) => void)[] = [];
    shell.handle("plugin:window|is_visible", () => new Promise((resolve) => answers.push(resolve)));
    const { platform, host } = testWindow(shell);
    const seen: string[] = [];
    platform.mainWindow.onPresence((p) => seen.push(`${p.visible}/${p.focused}`));
    await settle();
    host.focused = false;
    host.fire("window", "blur");
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]!(false);
    await settle();
    answers[0]!(true);
    await settle();
    expect(seen).toEqual(["false/false"]);
    shell.handle("plugin:window|is_visible", () => Promise.reject("no window"));
    host.focused = true;
    host.fire("window", "focus");
    await settle();
    expect(seen).toEqual(["false/false", "true/true"]);
  });

  it("reports activity at most once a second, {false, false} on unload, and nothing once stopped", async () => {
    const shell = new FakeShell();
    const clock = new FakeClock(10_000);
    const { platform, host } = testWindow(shell, "main", { clock });
    const seen: string[] = [];
    const stop = platform.mainWindow.onPresence((p) => seen.push(`${p.visible}/${p.focused}`));
    await settle();
    seen.length = 0;
    host.fire("window", "pointermove");
    clock.advance(999);
    host.fire("window", "keydown");
    clock.advance(1);
    host.fire("window", "wheel");
    host.visible = false;
    host.fire("window", "pagehide");
    expect(seen).toEqual(["true/true", "true/true", "false/false"]);
    stop();
    expect(host.listening).toBe(0);
    host.fire("window", "pointerdown");
    expect(seen).toHaveLength(3);
  });

  it("hears hover on Windows from the page's own pointer and the native side's false", async () => {
    const shell = new FakeShell();
    const { platform, host } = testWindow(shell, "mascot");
    const seen: boolean[] = [];
    platform.mascot.onHover((h) => seen.push(h));
    await settle();
    host.fire("document", "pointerover");
    host.fire("document", "pointermove");
    shell.emit("mascot://hover", false, "mascot");
    host.fire("document", "pointermove");
    host.fire("document", "pointerout", { relatedTarget: null });
    expect(seen).toEqual([true, false, true, false]);
  });
});
