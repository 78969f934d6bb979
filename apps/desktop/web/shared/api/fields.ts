import { z } from "../zod";

// The field forms the service's records are made of.

export const id = z
  .string()
  .min(1)
  .refine((s) => !s.includes("\0"), "no NUL in an id");
export const ms = z.number().int().min(0);
export const count = z.number().int().min(0);
export const day = z.string().regex(/^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/, "a day YYYY-MM-DD");
export const time = z.string().regex(/^([01]\d|2[0-3]):[0-5]\d$/, "a time HH:MM");
export const instant = z.iso.datetime({ offset: true });
export const url = z.url();

// NUL characters removed and unpaired surrogates made U+FFFD, so that the text is safe to show and
// to send back.
export const cleanText = z.string().transform((s) => s.replaceAll("\0", "").toWellFormed());
export const trimmedClean = (min: number, max: number) =>
  cleanText.transform((s) => s.trim()).pipe(z.string().min(min).max(max));
export const className = trimmedClean(1, 80);

const zones = new Map<string, boolean>();

// An IANA zone name, as the platform's date formatting knows it. Offset forms ("+01:00") are
// refused even where the platform takes them: the service wants zone names.
export function isIanaZone(zone: string): boolean {
  const known = zones.get(zone);
  if (known !== undefined) return known;
  let ok = !/^[+\-\u2212]/.test(zone);
  if (ok) {
    try {
      new Intl.DateTimeFormat("en-US", { timeZone: zone });
    } catch {
      ok = false;
    }
  }
  zones.set(zone, ok);
  return ok;
}

export const timeZone = z.string().min(1).max(64).refine(isIanaZone, "an IANA time zone");

export const venue = z.enum(["room", "video-call"]);
export const mode = z.enum(["lecture", "discussion"]);
export const tone = z.enum(["natural", "formal", "casual", "simple"]);
export const color = z.enum(["blue", "violet", "rose", "orange", "red", "amber", "green", "teal"]);
export const symbol = z.enum([
  "math", "psychology", "chemistry", "biology", "physics", "history",
  "literature", "economics", "code", "languages", "art", "music",
]);
export const weekday = z.enum(["mon", "tue", "wed", "thu", "fri", "sat", "sun"]);

export type Venue = z.infer<typeof venue>;
export type Mode = z.infer<typeof mode>;
export type Tone = z.infer<typeof tone>;
export type Color = z.infer<typeof color>;
export type SymbolName = z.infer<typeof symbol>;
export type Weekday = z.infer<typeof weekday>;

// A field the service may leave out, read as null.
export const orNull = <T extends z.ZodType>(schema: T) =>
  schema.nullish().transform((v) => (v ?? null) as z.output<T> | null);

export const text = (max: number) => z.string().max(max);
