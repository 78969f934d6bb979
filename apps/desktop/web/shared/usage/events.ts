import { z } from "../zod";

// The usage events and their closed value lists. No event ever carries words of a lecture.

export const screens = ["signin", "setup", "home", "followups", "classes", "class", "review", "live", "settings"] as const;
export const tabs = [
  "ask", "notes", "slides", "transcript",
  "general", "velmoras", "notch", "keyboard", "account", "ai-apps", "school",
] as const;
export const layouts = ["full", "side", "mini"] as const;
export const views = [
  "buttons", "name_card", "question_card", "assist_card", "catch_up", "ask", "class_over", "note", "discussion",
] as const;
export const actions = [
  "record_start", "record_stop", "lecture_open", "lecture_recap", "lecture_quiz", "settings_open",
  "update_restart", "sign_out", "transcript_copy", "source_open", "cited_open", "check_yourself", "new_chat",
  "chat_reopen", "app_open", "card_bigger", "chat_resize", "island_slide", "island_tuck", "island_outside",
  "mode_discussion", "mode_lecture", "hud_expand", "hud_collapse", "point_open", "your_ai_open",
  "your_ai_paste", "your_ai_connect",
] as const;
export const settingNames = [
  "microphone", "open_at_login", "notch_time", "notch_transcript", "on_name", "cue_cards", "usage_stats",
  "island", "assist_keys", "tuck_keys", "class_mode", "class_tone", "your_ai", "velmora_ai",
] as const;
export const settingValues = [
  "on", "off", "automatic", "chosen", "notch", "pill", "freeze", "name", "name+questions", "lecture",
  "discussion", "natural", "formal", "casual", "simple", "chatgpt", "claude", "gemini", "grok",
] as const;
export const messages = [
  "state", "tokens", "roster", "card", "card_withdrawn", "notes", "wrap", "catch_up_result", "catch_up_empty",
  "suggest_result", "suggest_empty", "assist_empty", "class_over", "kept_going", "answer", "slides",
  "slide_now", "mode", "points", "ack", "ended", "unknown",
] as const;
export const reasons = ["offline", "timeout", "auth", "http", "parse", "other"] as const;

export type Screen = (typeof screens)[number];
export type Tab = (typeof tabs)[number];
export type Layout = (typeof layouts)[number];
export type View = (typeof views)[number];
export type Action = (typeof actions)[number];
export type SettingName = (typeof settingNames)[number];
export type SettingValue = (typeof settingValues)[number];
export type MessageType = (typeof messages)[number];
export type Reason = (typeof reasons)[number];

export const longestMs = 14_400_000;
const usageMs = z.number().int().min(0).max(longestMs);
const at = z.iso.datetime();

// Strict objects: an event relayed from another window is taken only when it fits exactly.
export const usageEvent = z.discriminatedUnion("event", [
  z.strictObject({
    event: z.literal("screen_time"),
    screen: z.enum(screens),
    tab: z.enum(tabs).nullable(),
    layout: z.enum(layouts).nullable(),
    ms: usageMs,
    at,
  }),
  z.strictObject({ event: z.literal("app_foreground"), ms: usageMs, at }),
  z.strictObject({ event: z.literal("notch_open"), view: z.enum(views), by: z.enum(["app", "student"]), ms: usageMs, at }),
  z.strictObject({ event: z.literal("ui_action"), action: z.enum(actions), from: z.enum([...screens, "notch"]), at }),
  z.strictObject({ event: z.literal("setting_changed"), setting: z.enum(settingNames), value: z.enum(settingValues), at }),
  z.strictObject({ event: z.literal("message_rejected"), message: z.enum(messages), at }),
  z.strictObject({
    event: z.literal("lecture_unavailable"),
    reason: z.enum(reasons),
    status: z.number().int().min(100).max(599).nullable(),
    at,
  }),
]);
export type UsageEvent = z.infer<typeof usageEvent>;

// The events without their time: what a meter or a tap produces before it is stamped.
type WithoutAt<T> = T extends unknown ? Omit<T, "at"> : never;
export type UsageFields = WithoutAt<UsageEvent>;

// Puts `at` last, as the service's format orders the fields.
export function stamp(fields: UsageFields, atMs: number): UsageEvent {
  return { ...fields, at: new Date(atMs).toISOString() } as UsageEvent;
}
