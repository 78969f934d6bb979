import type { LectureKeys, Os } from "./records";

export const defaultKeys: Readonly<LectureKeys> = { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" };

const modifiers = ["Mod", "Ctrl", "Alt", "Shift"] as const;
const keyCode = /^(Key[A-Z]|Digit[0-9]|Space|F([1-9]|1[0-2]))$/;

// A chord in normal form (modifiers in the order Mod, Ctrl, Alt, Shift, then the key), or null when
// the text is no chord: a modifier twice, an unknown part, or not exactly one key at the end.
export function normaliseChord(text: string): string | null {
  const parts = text.split("+");
  const key = parts.pop();
  if (key === undefined || !keyCode.test(key)) return null;
  const seen = new Set<string>();
  for (const part of parts) {
    if (!(modifiers as readonly string[]).includes(part) || seen.has(part)) return null;
    seen.add(part);
  }
  return [...modifiers.filter((m) => seen.has(m)), key].join("+");
}

function chordOr(value: unknown, fallback: string): string {
  return (typeof value === "string" && normaliseChord(value)) || fallback;
}

// Both lecture keys in normal form; when they come out equal one of them goes back to its default.
export function normaliseKeys(value: unknown): LectureKeys {
  const record = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const keys = { assist: chordOr(record.assist, defaultKeys.assist), tuck: chordOr(record.tuck, defaultKeys.tuck) };
  if (keys.assist !== keys.tuck) return keys;
  if (keys.tuck !== defaultKeys.tuck) return { ...keys, tuck: defaultKeys.tuck };
  return { ...keys, assist: defaultKeys.assist };
}

const macSymbols: Record<string, string> = { Mod: "⌘", Ctrl: "⌃", Alt: "⌥", Shift: "⇧" };

// How a chord is shown to the student: "Ctrl+Shift+H" on Windows, "⌘⇧H" on macOS.
export function showChord(chord: string, os: Os): string {
  const normal = normaliseChord(chord);
  if (!normal) return chord;
  const parts = normal.split("+");
  const key = parts.pop()!.replace(/^(Key|Digit)/, "");
  if (os === "macos") return parts.map((m) => macSymbols[m]).join("") + key;
  return [...parts.map((m) => (m === "Mod" ? "Ctrl" : m)), key].join("+");
}
