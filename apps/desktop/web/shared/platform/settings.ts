import { defaultKeys, normaliseKeys } from "./chords";
import type { LectureKeys, Look } from "./records";

// The per-computer settings, one JSON record in the secure store shared by every window.

export const settingsKey = "vl.device-settings";
export const settingsChanged = "settings://changed";

export type YourAi = "chatgpt" | "claude" | "gemini" | "grok";

export interface DeviceSettings {
  microphone: string | null;
  notchTime: boolean;
  notchTranscript: boolean;
  onName: "notch" | "freeze";
  usageStats: boolean;
  liveChatShare: { side: number | null; mini: number | null };
  island: Look | null;
  islandAt: number | null;
  islandDown: number | null;
  keys: LectureKeys;
  yourAi: YourAi | null;
  velmoraAi: boolean;
}

export function defaultSettings(): DeviceSettings {
  return {
    microphone: null,
    notchTime: true,
    notchTranscript: true,
    onName: "notch",
    usageStats: true,
    liveChatShare: { side: null, mini: null },
    island: null,
    islandAt: null,
    islandDown: null,
    keys: { ...defaultKeys },
    yourAi: null,
    velmoraAi: false,
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
const oneOf = <T extends string>(v: unknown, list: readonly T[]): T | null =>
  typeof v === "string" && (list as readonly string[]).includes(v) ? (v as T) : null;
const fraction = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 1 ? v : null);
const share = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 && v <= 1 ? v : null);

// Keeps exactly the known fields, each value that breaks its rule replaced by its default.
export function normaliseSettings(value: unknown): DeviceSettings {
  const d = defaultSettings();
  if (!isRecord(value)) return d;
  const chat = isRecord(value.liveChatShare) ? value.liveChatShare : {};
  return {
    microphone: typeof value.microphone === "string" && value.microphone !== "" ? value.microphone : null,
    notchTime: bool(value.notchTime, d.notchTime),
    notchTranscript: bool(value.notchTranscript, d.notchTranscript),
    onName: oneOf(value.onName, ["notch", "freeze"] as const) ?? d.onName,
    usageStats: bool(value.usageStats, d.usageStats),
    liveChatShare: { side: share(chat.side), mini: share(chat.mini) },
    island: oneOf(value.island, ["notch", "pill"] as const),
    islandAt: fraction(value.islandAt),
    islandDown: fraction(value.islandDown),
    keys: normaliseKeys(value.keys),
    yourAi: oneOf(value.yourAi, ["chatgpt", "claude", "gemini", "grok"] as const),
    velmoraAi: bool(value.velmoraAi, d.velmoraAi),
  };
}

// A stored text as settings: damaged or missing text gives the defaults.
export function parseSettings(text: string | null): DeviceSettings {
  if (text === null) return defaultSettings();
  try {
    return normaliseSettings(JSON.parse(text));
  } catch {
    return defaultSettings();
  }
}

export interface SettingsStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
}

export interface Settings {
  read(): Promise<DeviceSettings>;
  write(partial: Partial<DeviceSettings>): Promise<DeviceSettings>;
  onChanged(handler: (settings: DeviceSettings) => void): () => void;
}

// Reads never fail. Writes of this window run one after another: each reads the stored record
// afresh, lays the given fields over it (null is a value: it clears the field), stores the result
// and tells every window. A failed write fails only itself.
export function createSettings(
  store: SettingsStore,
  broadcast: (settings: DeviceSettings) => Promise<unknown>,
  hear: (handler: (payload: unknown) => void) => () => void,
): Settings {
  let queue: Promise<unknown> = Promise.resolve();

  const read = async () => {
    try {
      return parseSettings(await store.get(settingsKey));
    } catch {
      return defaultSettings();
    }
  };

  const writeOne = async (partial: Partial<DeviceSettings>) => {
    const stored = parseSettings(await store.get(settingsKey));
    const laid: Record<string, unknown> = { ...stored };
    for (const [field, value] of Object.entries(partial)) {
      if (value !== undefined) laid[field] = value;
    }
    const next = normaliseSettings(laid);
    await store.set(settingsKey, JSON.stringify(next));
    await broadcast(next).catch(() => undefined);
    return next;
  };

  return {
    read,
    write(partial) {
      const done = queue.then(() => writeOne(partial));
      queue = done.catch(() => undefined);
      return done;
    },
    onChanged: (handler) => hear((payload) => handler(normaliseSettings(payload))),
  };
}
