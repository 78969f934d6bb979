import { z } from "../zod";

// What the native side sends the pages, checked before a page sees it, and what the pages send.

export type Os = "windows" | "macos";
export type Look = "notch" | "pill";
export type Anchor = "notch" | "top";
export type PageSize = boolean | "wide";
export type MainLayout = "full" | "side" | "mini";
export type Venue = "room" | "video-call";
export type LiveMode = "lecture" | "discussion";
export type CardTrigger = "name" | "question" | "assist";

export interface LectureKeys {
  assist: string;
  tuck: string;
}

export interface Spot {
  look: Look;
  at?: number;
  down?: number;
}

export interface CaptureOptions {
  venue: Venue;
  microphone: "built-in" | "default" | { deviceId: string };
  sessionUrl: string;
  sessionToken: string;
  lectureId: string;
  sessionId: string;
  keys?: LectureKeys | null;
}

export const captureStatus = z.object({
  status: z.enum(["starting", "recording", "stopping", "idle", "error"]),
  degraded: z.boolean(),
  elapsedMs: z.number().int().min(0),
  detail: z.string().optional(),
  lost: z.enum(["computer_sound", "microphone"]).optional(),
  closed: z.enum(["replaced", "refused"]).optional(),
});
export type CaptureStatus = z.infer<typeof captureStatus>;

const finite = z.number().finite();

const millis = z.number().int().min(0);
export const telemetry = z.discriminatedUnion("event", [
  z.object({ event: z.literal("reconnect"), replayed_ms: millis, lost_ms: millis }),
  z.object({ event: z.literal("audio_seconds_sent"), seconds: finite.min(0) }),
  z.object({ event: z.literal("socket_drop"), reason: z.string() }),
]);
export type Telemetry = z.infer<typeof telemetry>;

export const placement = z.object({
  anchor: z.enum(["notch", "top"]),
  look: z.enum(["notch", "pill"]),
  notch: z.object({ width: finite, height: finite }),
  pill: z.object({ x: finite, y: finite }).optional(),
});
export type Placement = z.infer<typeof placement>;

export const microphoneInfo = z.object({ name: z.string(), builtIn: z.boolean(), isDefault: z.boolean() });
export type MicrophoneInfo = z.infer<typeof microphoneInfo>;

export const permissionAnswer = z.enum(["granted", "denied"]);
export type PermissionAnswer = z.infer<typeof permissionAnswer>;

export const pillPosition = z.object({ x: finite, y: finite }).nullable();
export const slideEnd = z.object({ at: finite.min(0).max(1), down: finite.min(0).max(1) });
export type SlideEnd = z.infer<typeof slideEnd>;

// Checks a native answer; one that does not fit fails the call with a clear text.
export function checked<T>(schema: z.ZodType<T>, what: string) {
  return (value: unknown): T => {
    const result = schema.safeParse(value);
    if (!result.success) throw new Error(`unexpected answer from ${what}`);
    return result.data;
  };
}
