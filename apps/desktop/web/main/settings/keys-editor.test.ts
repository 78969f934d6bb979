import { describe, expect, it } from "vitest";
import type { LectureKeys, Os } from "../../shared/platform";
import { checkChord, type KeyPress } from "./chord-rules";
import { KeysEditor, type KeysHost } from "./keys-editor";

const settle = () => new Promise((r) => setTimeout(r, 0));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A native side and a settings store that log what they were asked; each step can be held.
class Host implements KeysHost {
  pair: LectureKeys = { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" };
  log: string[] = [];
  held = new Set<string>();
  setFails: string | null = null;
  storeFails = false;
  holdTry: ReturnType<typeof deferred<boolean>> | null = null;
  holdStore: ReturnType<typeof deferred<void>> | null = null;

  keys = () => this.pair;
  take = (k: LectureKeys) => {
    this.pair = k;
  };
  tryKeys = async (chord: string) => {
    this.log.push(`try ${chord}`);
    if (this.holdTry) return this.holdTry.promise;
    return !this.held.has(chord);
  };
  setKeys = async (k: LectureKeys) => {
    this.log.push(`set ${k.assist} ${k.tuck}`);
    if (this.setFails) throw new Error(this.setFails);
  };
  store = async (k: LectureKeys) => {
    this.log.push(`store ${k.assist} ${k.tuck}`);
    if (this.holdStore) await this.holdStore.promise;
    if (this.storeFails) throw new Error("no store");
  };
}

const key = (code: string, mods: Partial<KeyPress> = {}, type: "down" | "up" = "down"): KeyPress => ({
  type, code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});
const ctrlShift = (code: string) => key(code, { ctrlKey: true, shiftKey: true });

function editor(os: Os = "windows") {
  const host = new Host();
  return { host, e: new KeysEditor(host, os) };
}

describe("chord rules, first broken rule wins", () => {
  it.each([
    ["Mod+F5", "windows", "ok"],
    ["F5", "windows", "needs-modifier"],
    ["Shift+F5", "windows", "needs-modifier"],
    ["Mod+KeyK", "windows", "needs-two-modifiers"],
    ["Mod+Shift+KeyK", "windows", "ok"],
    ["Alt+Space", "windows", "needs-two-modifiers"],
    ["Mod+Shift+KeyZ", "windows", "reserved"],
    ["Alt+F4", "windows", "reserved"],
    ["Mod+Ctrl+KeyK", "windows", "unsupported-key"],
    ["Mod+Ctrl+KeyK", "macos", "ok"],
    ["Mod+Shift+Digit3", "macos", "reserved"],
    ["Mod+Shift+Digit3", "windows", "ok"],
    ["Shift+Mod+KeyH", "windows", "same-as-other"],
    ["Mod+Shift+Enter", "windows", "unsupported-key"],
  ] as const)("%s on %s: %s", (chord, os, why) => {
    expect(checkChord(chord, "Mod+Shift+KeyH", os)).toBe(why);
  });
});

describe("recording a chord", () => {
  it("shows the held modifiers, and a chord equal to the stored one is kept without native calls", async () => {
    const { host, e } = editor();
    e.record("assist");
    e.press(key("ControlLeft", { ctrlKey: true }));
    expect(e.state.held).toBe("Ctrl");
    e.press(key("ShiftLeft", { ctrlKey: true, shiftKey: true }));
    expect(e.state.held).toBe("Ctrl+Shift");
    e.press(ctrlShift("Space"));
    expect(e.state.held).toBe("Ctrl+Shift+Space");
    await settle();
    expect(e.state).toEqual({ recording: null, held: "", refused: null });
    expect(host.log).toEqual([]);
  });

  it.each([
    ["windows", ctrlShift("KeyZ"), "Windows uses these keys"],
    ["windows", key("F4", { altKey: true }), "Windows uses these keys"],
    ["windows", key("Space", { altKey: true }), "Add Shift too"],
    ["macos", key("Space", { altKey: true }), "Add ⇧ too"],
    ["windows", ctrlShift("KeyH"), "Hide the island uses these"],
    ["windows", key("Enter", { ctrlKey: true }), "Use a letter, number or Space"],
    ["macos", key("KeyK", { metaKey: true }), "Add ⇧ too"],
  ] as const)("on %s refuses %o with its words and keeps recording", async (os, press, text) => {
    const { host, e } = editor(os);
    e.record("assist");
    e.press(press);
    await settle();
    expect(e.state).toEqual({ recording: "assist", held: "", refused: { row: "assist", text } });
    expect(host.log).toEqual([]);
  });

  it("tries, registers and stores a free chord, then the settings take it", async () => {
    const { host, e } = editor();
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    await settle();
    expect(host.log).toEqual(["try Mod+Shift+KeyJ", "set Mod+Shift+Space Mod+Shift+KeyJ", "store Mod+Shift+Space Mod+Shift+KeyJ"]);
    expect(host.pair.tuck).toBe("Mod+Shift+KeyJ");
    expect(e.state.recording).toBeNull();
  });

  it.each([
    ["another program holds it", (h: Host) => h.held.add("Mod+Shift+KeyJ"), "Another app uses these",
      ["try Mod+Shift+KeyJ"]],
    ["registering says another app has it", (h: Host) => (h.setFails = "another app has those keys"),
      "Another app uses these", ["try Mod+Shift+KeyJ", "set Mod+Shift+Space Mod+Shift+KeyJ"]],
    ["registering fails otherwise", (h: Host) => (h.setFails = "not a lecture key: Ctrl+Shift+KeyA"),
      "not a lecture key: Ctrl+Shift+KeyA", ["try Mod+Shift+KeyJ", "set Mod+Shift+Space Mod+Shift+KeyJ"]],
  ])("when %s, nothing is stored and the row shows why", async (_, arrange, text, log) => {
    const { host, e } = editor();
    arrange(host);
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    await settle();
    expect(e.state.refused).toEqual({ row: "tuck", text });
    expect(e.state.recording).toBe("tuck");
    expect(host.log).toEqual(log);
    expect(host.pair.tuck).toBe("Mod+Shift+KeyH");
  });

  it("ignores presses while its save runs", async () => {
    const { host, e } = editor();
    host.holdTry = deferred<boolean>();
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    e.press(ctrlShift("KeyK"));
    host.holdTry.resolve(true);
    await settle();
    expect(host.log.filter((l) => l.startsWith("try"))).toEqual(["try Mod+Shift+KeyJ"]);
  });
});

describe("moving on during a save", () => {
  it("cancelled while the chord is tried: nothing registered or stored", async () => {
    const { host, e } = editor();
    host.holdTry = deferred<boolean>();
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    await settle();
    e.cancel();
    expect(e.state.recording).toBeNull();
    host.holdTry.resolve(true);
    await settle();
    expect(host.log).toEqual(["try Mod+Shift+KeyJ"]);
    expect(host.pair.tuck).toBe("Mod+Shift+KeyH");
  });

  it("cancelled while storing: the old pair is stored and registered again", async () => {
    const { host, e } = editor();
    host.holdStore = deferred<void>();
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    await settle();
    e.cancel();
    host.holdStore.resolve();
    host.holdStore = null;
    await settle();
    expect(host.log).toEqual([
      "try Mod+Shift+KeyJ",
      "set Mod+Shift+Space Mod+Shift+KeyJ",
      "store Mod+Shift+Space Mod+Shift+KeyJ",
      "store Mod+Shift+Space Mod+Shift+KeyH",
      "set Mod+Shift+Space Mod+Shift+KeyH",
    ]);
    expect(host.pair.tuck).toBe("Mod+Shift+KeyH");
  });

  it("a failed store counts as moving on: the old pair is registered again", async () => {
    const { host, e } = editor();
    host.storeFails = true;
    e.record("tuck");
    e.press(ctrlShift("KeyJ"));
    await settle();
    expect(host.log.slice(-1)).toEqual(["set Mod+Shift+Space Mod+Shift+KeyH"]);
    expect(host.pair.tuck).toBe("Mod+Shift+KeyH");
    expect(e.state.recording).toBeNull();
  });
});

describe("reset", () => {
  it("to a default the other row holds shows the same-as-other words", async () => {
    const { host, e } = editor();
    host.pair = { assist: "Mod+Shift+KeyH", tuck: "Mod+Alt+KeyT" };
    await e.reset("tuck");
    expect(e.state.refused).toEqual({ row: "tuck", text: "Help me answer uses these" });
    expect(host.log).toEqual([]);
  });

  it("registers and stores the row's default", async () => {
    const { host, e } = editor();
    host.pair = { assist: "Mod+Alt+KeyA", tuck: "Mod+Shift+KeyH" };
    await e.reset("assist");
    expect(host.pair.assist).toBe("Mod+Shift+Space");
    expect(e.state.refused).toBeNull();
  });
});
