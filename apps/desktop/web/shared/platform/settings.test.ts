import { describe, expect, it } from "vitest";
import { settle } from "../clock";
import { FakeShell } from "./fake-shell";
import { defaultSettings, parseSettings, settingsKey, type DeviceSettings } from "./settings";
import { testWindow } from "./testing";

const with_ = (fields: Partial<DeviceSettings>): DeviceSettings => ({ ...defaultSettings(), ...fields });

describe("stored settings", () => {
  it.each<[string, string | null, DeviceSettings]>([
    ["nothing stored", null, defaultSettings()],
    ["damaged text", "{notch", defaultSettings()],
    ["an array", "[1,2]", defaultSettings()],
    ["a scalar", "true", defaultSettings()],
    [
      "unknown word, out-of-range spot, an assist-only chord without Mod",
      JSON.stringify({ onName: "shout", islandAt: 1.5, keys: { assist: "Shift+KeyA" } }),
      with_({ keys: { assist: "Shift+KeyA", tuck: "Mod+Shift+KeyH" } }),
    ],
    [
      "a chat share of 0 and 1",
      JSON.stringify({ liveChatShare: { side: 0, mini: 1 } }),
      with_({ liveChatShare: { side: null, mini: 1 } }),
    ],
    ["a chat share that is no record", JSON.stringify({ liveChatShare: 0.5 }), defaultSettings()],
    [
      "every field set, plus one nobody knows",
      JSON.stringify({
        microphone: "USB Mic", notchTime: false, notchTranscript: false, onName: "freeze", usageStats: false,
        liveChatShare: { side: 0.4, mini: 0.25 }, island: "notch", islandAt: 0, islandDown: 1,
        keys: { assist: "Shift+Mod+Space", tuck: "Alt+KeyJ" }, yourAi: "claude", velmoraAi: true, extra: 1,
      }),
      {
        microphone: "USB Mic", notchTime: false, notchTranscript: false, onName: "freeze", usageStats: false,
        liveChatShare: { side: 0.4, mini: 0.25 }, island: "notch", islandAt: 0, islandDown: 1,
        keys: { assist: "Mod+Shift+Space", tuck: "Alt+KeyJ" }, yourAi: "claude", velmoraAi: true,
      },
    ],
    [
      "wrong types everywhere",
      JSON.stringify({ microphone: "", notchTime: "yes", island: "dock", islandDown: "0.5", yourAi: "bard", velmoraAi: 1 }),
      defaultSettings(),
    ],
  ])("%s", (_, stored, expected) => {
    const read = parseSettings(stored);
    expect(read).toEqual(expected);
    // The record comes out with its fields in the one order.
    expect(Object.keys(read)).toEqual(Object.keys(defaultSettings()));
  });
});

// A store whose answers the test releases one by one.
function deferredStore(shell: FakeShell) {
  const waiting: { command: string; release: (fail?: string) => void }[] = [];
  for (const command of ["secure_get", "secure_set"]) {
    shell.handle(command, (args) =>
      new Promise((resolve, reject) => {
        waiting.push({
          command,
          release: (fail) => {
            if (fail) return reject(fail);
            if (command === "secure_get") return resolve(shell.store.get(String(args.key)) ?? null);
            shell.store.set(String(args.key), String(args.value));
            resolve(null);
          },
        });
      }),
    );
  }
  return {
    async next(command: string, fail?: string) {
      await settle();
      const item = waiting.shift();
      expect(item?.command).toBe(command);
      item!.release(fail);
      await settle();
    },
    get idle() {
      return waiting.length === 0;
    },
  };
}

const stored = (shell: FakeShell) => JSON.parse(shell.store.get(settingsKey) ?? "null");

describe("settings writes", () => {
  it("run one after another, each reading the stored record afresh; a failure stops only itself", async () => {
    const shell = new FakeShell();
    const store = deferredStore(shell);
    const { platform } = testWindow(shell);
    const first = platform.settings.write({ islandAt: 0.3, islandDown: 0.1 });
    const second = platform.settings.write({ notchTime: false });
    const third = platform.settings.write({ islandAt: null });
    await store.next("secure_get");
    await store.next("secure_set");
    await expect(first).resolves.toMatchObject({ islandAt: 0.3, islandDown: 0.1 });
    // The second reads after the first stored, and fails at its store.
    await store.next("secure_get");
    await store.next("secure_set", "the credential store is locked");
    await expect(second).rejects.toThrow("the credential store is locked");
    // A null clears the field; a field left out is kept.
    await store.next("secure_get");
    await store.next("secure_set");
    await expect(third).resolves.toMatchObject({ islandAt: null, islandDown: 0.1, notchTime: true });
    expect(store.idle).toBe(true);
    expect(stored(shell)).toEqual(with_({ islandDown: 0.1 }));
  });

  it("start from the defaults over a damaged record, and fail when the stored record cannot be read", async () => {
    const shell = new FakeShell();
    shell.store.set(settingsKey, "not json");
    const { platform } = testWindow(shell);
    await expect(platform.settings.write({ onName: "freeze" })).resolves.toEqual(with_({ onName: "freeze" }));
    shell.handle("secure_get", () => Promise.reject("no credential store"));
    await expect(platform.settings.write({ onName: "notch" })).rejects.toThrow("no credential store");
    // Reading never fails.
    await expect(platform.settings.read()).resolves.toEqual(defaultSettings());
  });

  it("tell every window, the writer's own included", async () => {
    const shell = new FakeShell();
    const main = testWindow(shell, "main").platform;
    const island = testWindow(shell, "mascot").platform;
    const seen: string[] = [];
    main.settings.onChanged((s) => seen.push(`main:${s.island}`));
    island.settings.onChanged((s) => seen.push(`mascot:${s.island}`));
    await settle();
    await island.settings.write({ island: "notch" });
    await main.settings.write({ islandAt: 0.5 });
    expect(seen).toEqual(["main:notch", "mascot:notch", "main:notch", "mascot:notch"]);
    // The second window's write started from the first one's result.
    expect(stored(shell)).toMatchObject({ island: "notch", islandAt: 0.5 });
  });
});
