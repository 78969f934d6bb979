import { describe, expect, it } from "vitest";
import { normaliseChord, normaliseKeys, showChord } from "./chords";
import { webLink } from "./links";

describe("chords", () => {
  it.each([
    ["Shift+Mod+Space", "Mod+Shift+Space"],
    ["Shift+Alt+Ctrl+Mod+KeyK", "Mod+Ctrl+Alt+Shift+KeyK"],
    ["Shift+KeyA", "Shift+KeyA"],
    ["F12", "F12"],
    ["Alt+Digit0", "Alt+Digit0"],
    ["Mod+Mod+KeyA", null],
    ["Mod+KeyA+KeyB", null],
    ["Mod+Shift", null],
    ["Mod+F13", null],
    ["Mod+keya", null],
    ["Cmd+KeyA", null],
    ["", null],
  ])("%s normalises to %s", (text, normal) => {
    expect(normaliseChord(text)).toBe(normal);
  });

  it.each([
    ["both the default tuck", { assist: "Mod+Shift+KeyH", tuck: "Mod+Shift+KeyH" }, { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" }],
    ["both one own chord", { assist: "Alt+KeyJ", tuck: "Alt+KeyJ" }, { assist: "Alt+KeyJ", tuck: "Mod+Shift+KeyH" }],
    ["equal once normalised", { assist: "Shift+Alt+KeyJ", tuck: "Alt+Shift+KeyJ" }, { assist: "Alt+Shift+KeyJ", tuck: "Mod+Shift+KeyH" }],
    ["not chords", { assist: 5, tuck: "Mod+Mod+KeyH" }, { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" }],
    ["missing", undefined, { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" }],
  ])("keys %s", (_, keys, expected) => {
    expect(normaliseKeys(keys)).toEqual(expected);
  });

  it.each([
    ["Mod+Shift+KeyH", "Ctrl+Shift+H", "⌘⇧H"],
    ["Mod+Ctrl+Alt+Shift+Digit5", "Ctrl+Ctrl+Alt+Shift+5", "⌘⌃⌥⇧5"],
    ["Mod+Shift+Space", "Ctrl+Shift+Space", "⌘⇧Space"],
    ["Alt+F4", "Alt+F4", "⌥F4"],
    ["Hyper+KeyX", "Hyper+KeyX", "Hyper+KeyX"],
  ])("%s shows as %s on Windows and %s on macOS", (chord, windows, macos) => {
    expect(showChord(chord, "windows")).toBe(windows);
    expect(showChord(chord, "macos")).toBe(macos);
  });
});

describe("links the pages may open", () => {
  it.each([
    ["https://velmora.app/help", "https://velmora.app/help"],
    ["HTTP://Example.org/A", "http://Example.org/A"],
    ["HtTpS://example.org", "https://example.org"],
    ["ms-settings:privacy-microphone", "ms-settings:privacy-microphone"],
    ["x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"],
    ["ms-settings:privacy-webcam", null],
    ["mailto:someone@example.org", null],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    [" https://example.org", null],
    ["https:example.org", null],
  ])("%s", (url, sent) => {
    expect(webLink(url)).toBe(sent);
  });
});
