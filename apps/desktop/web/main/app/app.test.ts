import { describe, expect, it, vi } from "vitest";
import { FakeClock } from "../../shared/clock";
import { AppModel, chooseScreen, isSettingsShortcut } from "./navigation";
import { WindowControl } from "./window-control";

describe("screen choice", () => {
  it.each([
    ["signin", false, "review", "signin"],
    ["terms", true, "home", "terms"],
    ["setup", false, "home", "setup"],
    ["loading", true, "home", "empty"],
    ["ready", true, "review", "live"],
    ["ready", false, "review", "review"],
    ["ready", false, "classes", "classes"],
  ] as const)("phase %s, live %s, screen %s → %s", (phase, live, screen, shown) => {
    expect(chooseScreen(phase, live, screen)).toBe(shown);
  });

  it("falls back to home with a new account and records how a lecture was opened", () => {
    const tap = vi.fn();
    const app = new AppModel({ tap });
    app.openLecture({ lectureId: "l1", classId: "c", title: "Algebra", part: "quiz" }, "quiz");
    expect(app.state).toMatchObject({ screen: "review", review: { lectureId: "l1" } });
    app.accountChanged();
    expect(app.state).toMatchObject({ screen: "home", review: null });
    expect(tap).toHaveBeenCalledWith("lecture_quiz");
  });
});

describe("settings shortcut", () => {
  const key = (patch: object) => ({ key: ",", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...patch });
  it.each([
    [{ ctrlKey: true }, "windows", true],
    [{ metaKey: true }, "windows", false],
    [{ metaKey: true }, "macos", true],
    [{ ctrlKey: true }, "macos", false],
    [{ ctrlKey: true, shiftKey: true }, "windows", false],
    [{ ctrlKey: true, altKey: true }, "windows", false],
    [{ ctrlKey: true, repeat: true }, "windows", false],
    [{ ctrlKey: true, key: "." }, "windows", false],
  ] as const)("%o on %s opens: %s", (patch, os, yes) => {
    expect(isSettingsShortcut(key(patch), os)).toBe(yes);
  });
});

describe("the main window", () => {
  function setup() {
    const clock = new FakeClock();
    const ops = { show: vi.fn(async () => undefined), fullBleed: vi.fn(async () => undefined) };
    const control = new WindowControl(ops, clock);
    control.start();
    return { clock, ops, control };
  }

  it("shows once the phase and the launch check are known", () => {
    const { clock, ops, control } = setup();
    control.phaseLeftLoading();
    expect(ops.show).not.toHaveBeenCalled();
    control.launchCheckKnown();
    clock.advance(5000);
    control.phaseLeftLoading();
    expect(ops.show).toHaveBeenCalledTimes(1);
  });

  it("shows 1500 ms after start at the latest", () => {
    const { clock, ops } = setup();
    clock.advance(1499);
    expect(ops.show).not.toHaveBeenCalled();
    clock.advance(1);
    expect(ops.show).toHaveBeenCalledTimes(1);
  });

  it("goes full-bleed at once and leaves it after the transition, at most 1600 ms later", () => {
    const { clock, ops, control } = setup();
    control.setFullBleed(true);
    expect(ops.fullBleed.mock.calls).toEqual([[true]]);
    control.transitionStarted();
    control.setFullBleed(false);
    clock.advance(1599);
    expect(ops.fullBleed.mock.calls).toEqual([[true]]);
    clock.advance(1);
    expect(ops.fullBleed.mock.calls).toEqual([[true], [false]]);
    control.setFullBleed(true);
    control.transitionStarted();
    control.setFullBleed(false);
    control.transitionEnded();
    expect(ops.fullBleed.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  it("ignores a window that refuses", async () => {
    const clock = new FakeClock();
    const control = new WindowControl({ show: () => Promise.reject(new Error("no main window")), fullBleed: () => Promise.reject(new Error("x")) }, clock);
    control.start();
    control.setFullBleed(true);
    clock.advance(2000);
    await Promise.resolve();
  });
});
