import { normaliseChord, type Os } from "../../shared/platform";

// Which lecture-key chords the student may choose, and the words for the ones refused.

export type KeyRow = "assist" | "tuck";
export type Refusal =
  | "unsupported-key"
  | "needs-modifier"
  | "needs-two-modifiers"
  | "reserved"
  | "same-as-other"
  | "taken";

export const otherRow = (row: KeyRow): KeyRow => (row === "assist" ? "tuck" : "assist");

export const rowLabel = (row: KeyRow, os: Os) =>
  row === "assist" ? "Help me answer" : os === "windows" ? "Hide pill" : "Hide notch";

// Chords the system keeps for itself, in normal form.
export const reservedChords: Record<Os, readonly string[]> = {
  windows: ["Alt+Space", "Mod+Space", "Mod+Shift+KeyZ", "Alt+F4", "Mod+F4"],
  macos: [
    "Mod+Space", "Ctrl+Space", "Mod+Ctrl+Space", "Mod+Alt+Space", "Mod+Shift+Digit3", "Mod+Shift+Digit4",
    "Mod+Shift+Digit5", "Mod+Shift+Digit6", "Mod+Ctrl+KeyQ", "Mod+Ctrl+KeyF", "Mod+Shift+KeyQ", "Mod+Alt+KeyD",
    "Mod+Alt+KeyH", "Mod+Alt+KeyM", "Mod+Shift+KeyZ",
  ],
};

// The first rule a chord breaks, or "ok". `other` is the other row's chord.
export function checkChord(chord: string, other: string, os: Os): Refusal | "ok" {
  const normal = normaliseChord(chord);
  if (!normal) return "unsupported-key";
  const mods = normal.split("+");
  const key = mods.pop()!;
  if (os === "windows" && mods.includes("Ctrl")) return "unsupported-key";
  if (!mods.some((m) => m !== "Shift")) return "needs-modifier";
  if (!key.startsWith("F") && mods.length < 2) return "needs-two-modifiers";
  if (reservedChords[os].includes(normal)) return "reserved";
  if (normaliseChord(other) === normal) return "same-as-other";
  return "ok";
}

export function refusalText(why: Refusal, row: KeyRow, os: Os): string {
  const win = os === "windows";
  switch (why) {
    case "unsupported-key":
      return "Use a letter, number or Space";
    case "needs-modifier":
      return win ? "Add Ctrl or Alt" : "Add ⌘ or ⌥";
    case "needs-two-modifiers":
      return win ? "Add Shift too" : "Add ⇧ too";
    case "reserved":
      return win ? "Windows uses these keys" : "Your Mac uses these keys";
    case "same-as-other":
      return `${row === "assist" ? "Hide the island" : "Help me answer"} uses these`;
    case "taken":
      return "Another app uses these";
  }
}

// A key event as the editor hears it.
export interface KeyPress {
  type: "down" | "up";
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const chordKey = /^(Key[A-Z]|Digit[0-9]|Space|F([1-9]|1[0-2]))$/;

const modifierKeys = new Set([
  "MetaLeft", "MetaRight", "OSLeft", "OSRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
  "ShiftLeft", "ShiftRight", "CapsLock", "Fn", "FnLock",
]);

export const onlyModifies = (code: string) => modifierKeys.has(code);

// "Mod" is Ctrl on Windows and Command on macOS; the Windows key is no modifier.
function heldModifiers(e: KeyPress, os: Os): string[] {
  const mods: string[] = [];
  if (os === "windows" ? e.ctrlKey : e.metaKey) mods.push("Mod");
  if (os === "macos" && e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  return mods;
}

// The chord a key press gives (modifiers may be missing: the rules judge that), or null.
export function chordOf(e: KeyPress, os: Os): string | null {
  if (!chordKey.test(e.code)) return null;
  return [...heldModifiers(e, os), e.code].join("+");
}

const macSymbols: Record<string, string> = { Mod: "⌘", Ctrl: "⌃", Alt: "⌥", Shift: "⇧" };

// The modifiers held so far, as the key field shows them.
export function heldText(e: KeyPress, os: Os): string {
  const mods = heldModifiers(e, os);
  if (os === "macos") return mods.map((m) => macSymbols[m]).join("");
  return mods.map((m) => (m === "Mod" ? "Ctrl" : m)).join("+");
}
