import { z } from "../zod";
import { usageEvent } from "../usage/events";
import { className, cleanText, color, day, id, mode, ms, symbol, timeZone, tone, trimmedClean, venue } from "./fields";
import { deckId, nameFields, schedule, sensitivity } from "./records";

// The request bodies, checked before they are sent so that a malformed one fails at once with the
// same kind of error as a malformed answer.

export const classCreate = z.object({ name: className, venue, schedule: schedule.nullable().optional() });
export const scheduleChange = z.object({ schedule: schedule.nullable() });
export const nameChange = z.object({ name: className });
export const lookChange = z.object({ color, symbol });
export const modeChange = z.object({ mode });
export const toneChange = z.object({ tone });

export const followupChange = z.object({
  completed: z.boolean(),
  text: cleanText.pipe(z.string().max(4000)),
  anchor_ms: ms.max(2_147_483_647),
});

export const lectureStartRequest = z.object({
  class_id: id,
  venue,
  slides: z.array(deckId).max(8).optional(),
  time_zone: timeZone.optional(),
});

export const slidePick = z.object({ deck_ids: z.array(deckId).max(8) });

const materialPage = z.object({
  n: z.number().int().min(1).max(400),
  title: cleanText.pipe(z.string().max(300)).nullable(),
  text: cleanText.pipe(z.string().max(6000)),
  notes: cleanText.pipe(z.string().max(4000)).nullable(),
});
export const material = z
  .object({
    class_id: id,
    title: trimmedClean(1, 300),
    kind: z.enum(["slides", "pdf", "document", "page"]),
    url: z.string().max(2000).regex(/^https?:\/\/\S+$/i, "an http or https address").nullable(),
    pages: z.array(materialPage).min(1).max(400),
  })
  .refine((m) => m.pages.every((p, i) => i === 0 || p.n > m.pages[i - 1]!.n), {
    message: "pages in order, each once",
    path: ["pages"],
  })
  .refine((m) => m.pages.reduce((sum, p) => sum + p.text.length + (p.notes?.length ?? 0), 0) <= 240_000, {
    message: "at most 240000 characters in all",
    path: ["pages"],
  });

export const nameRequest = nameFields;
export const preferencesRequest = z.object({ sensitivity });
export const termsAgreement = z.object({ version: day, age_at_least: z.number().int().min(13).max(99) });

export const lmsImport = z.object({
  courses: z
    .array(
      z.object({
        lms_id: z.string().min(1).max(64),
        name: className,
        venue: venue.optional(),
        class_id: id.nullable().optional(),
      }),
    )
    .min(1)
    .max(20),
});

export const usageBatch = z.object({
  app_version: z
    .string()
    .max(32)
    .regex(/^(\d+\.\d+\.\d+(-[A-Za-z0-9.]+)?|dev)$/, "a version or dev"),
  os: z.enum(["macos", "windows"]),
  events: z.array(usageEvent).min(1).max(100),
});

const historyTurn = z.object({ role: z.enum(["student", "assistant"]), content: z.string().min(1).max(20000) });
export const chatRequest = z.object({
  lecture_id: id,
  chat_id: id.pipe(z.string().max(100)),
  message: trimmedClean(1, 2000),
  history: z.array(historyTurn).max(8),
  // The service reads these too ("fast" and false when absent); the pages send neither.
  mode: z.enum(["fast", "thinking"]).optional(),
  search: z.boolean().optional(),
});

export type ClassCreate = z.input<typeof classCreate>;
export type FollowupChange = z.input<typeof followupChange>;
export type LectureStartRequest = z.input<typeof lectureStartRequest>;
export type MaterialRequest = z.input<typeof material>;
export type NameRequest = z.input<typeof nameRequest>;
export type TermsAgreement = z.input<typeof termsAgreement>;
export type LmsImport = z.input<typeof lmsImport>;
export type UsageBatch = z.input<typeof usageBatch>;
export type ChatRequest = z.input<typeof chatRequest>;
