import { z } from "../zod";
import {
  className, color, count, day, id, instant, mode, ms, orNull, symbol, text, time, timeZone,
  tone, trimmedClean, url, venue, weekday,
} from "./fields";

// The service's answers. A newer service may add fields (they are dropped) and new values to some
// lists (read as a fallback, so an older page keeps working); anything else that does not fit
// fails the call.

export const schedule = z
  .object({
    days: z.array(weekday).min(1).max(7).refine((d) => new Set(d).size === d.length, "each day once"),
    start: time,
    end: time,
    time_zone: timeZone,
    semester_start: day.nullable(),
    semester_end: day.nullable(),
  })
  .refine((s) => s.end > s.start, { message: "a class ends after it starts", path: ["end"] })
  .refine((s) => s.semester_start === null || s.semester_end === null || s.semester_start <= s.semester_end, {
    message: "the semester ends after it starts",
    path: ["semester_end"],
  });
export type Schedule = z.infer<typeof schedule>;

export const classRecord = z.object({
  id,
  name: className,
  venue,
  schedule: orNull(schedule),
  color: color.catch("blue"),
  symbol: symbol.catch("math"),
  mode: mode.catch("lecture"),
  tone: tone.catch("natural"),
});
export type Class = z.infer<typeof classRecord>;

export const followup = z.object({
  id: z.string().min(1),
  lecture_id: id,
  class_id: id,
  date: z.string(),
  index: count,
  text: z.string(),
  anchor_ms: ms,
  completed: z.boolean(),
});
export type Followup = z.infer<typeof followup>;

const lectureStatus = z.enum(["live", "ended"]);

const summaryFields = {
  id,
  date: z.string(),
  status: lectureStatus,
  duration_ms: ms,
  opening: z.string().nullable(),
  title: orNull(text(200)),
};
export const lectureSummary = z.object(summaryFields);
export type LectureSummary = z.infer<typeof lectureSummary>;

export const lectureCard = z.object({
  ...summaryFields,
  class_id: id,
  about: z.string().nullable(),
  idea_count: orNull(count),
  term_count: orNull(count),
});
export type LectureCard = z.infer<typeof lectureCard>;

export const home = z.object({
  followups: z.array(followup).max(50),
  followups_has_more: z.boolean(),
  latest: lectureCard.nullable(),
  latest_by_class: z.array(lectureCard).default([]),
});
export type Home = z.infer<typeof home>;

export const lectureStart = z.object({
  lecture_id: id,
  session_id: id,
  session_token: z.string().min(1),
  role: z.enum(["source", "listener"]),
  machine: z.string().optional(),
});
export type LectureStart = z.infer<typeof lectureStart>;

export const segment = z.object({
  id,
  seq: count,
  start_ms: ms,
  end_ms: ms,
  speaker: z.string().nullable(),
  role: z.enum(["professor", "student", "video", "unknown"]),
  student_name: z.string().nullable(),
  text: z.string(),
  is_final: z.boolean(),
});
export type Segment = z.infer<typeof segment>;

const roles = new Set(["professor", "student", "video", "unknown"]);
const isMs = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
const isTextOrNull = (v: unknown) => v === null || typeof v === "string";

// The segment rules written out, for the one list that can be long (a 3-hour lecture holds some
// 40 000 segments): a list whose every segment passes is taken as it is, without its unknown
// fields; any other list goes through the schema, which says what is wrong.
function fastSegment(v: unknown): Segment | null {
  if (typeof v !== "object" || v === null) return null;
  const s = v as Record<string, unknown>;
  const { id: sid, speaker, student_name, text } = s;
  if (typeof sid !== "string" || sid.length === 0 || sid.includes("\0")) return null;
  if (!isMs(s.seq) || !isMs(s.start_ms) || !isMs(s.end_ms)) return null;
  if (!isTextOrNull(speaker) || !isTextOrNull(student_name) || typeof text !== "string") return null;
  if (!roles.has(s.role as string) || typeof s.is_final !== "boolean") return null;
  return {
    id: sid, seq: s.seq as number, start_ms: s.start_ms as number, end_ms: s.end_ms as number,
    speaker: speaker as string | null, role: s.role as Segment["role"], student_name: student_name as string | null,
    text, is_final: s.is_final,
  };
}

const segmentSchemaList = z.array(segment);
export const segmentList = z.unknown().transform((value, ctx): Segment[] => {
  if (Array.isArray(value)) {
    const out: Segment[] = [];
    for (const item of value) {
      const checked = fastSegment(item);
      if (!checked) break;
      out.push(checked);
    }
    if (out.length === value.length) return out;
  }
  const result = segmentSchemaList.safeParse(value);
  if (result.success) return result.data;
  for (const issue of result.error.issues) ctx.addIssue({ ...issue, code: "custom", message: issue.message, path: issue.path });
  return z.NEVER;
});

export const card = z.object({
  id,
  trigger: z.enum(["name", "question", "assist"]),
  at_ms: ms,
  concept: z.string(),
  context: z.string(),
  substance: z.array(z.object({ text: z.string(), anchor_ms: ms })),
});
export type Card = z.infer<typeof card>;

export const wrap = z.object({
  about: text(20000),
  owe: z.array(z.object({ text: z.string().min(1).max(4000), anchor_ms: ms })).max(100),
  gaps: z.array(text(4000)).max(100),
});
export type Wrap = z.infer<typeof wrap>;

export const idea = z.object({
  title: text(200),
  at_ms: ms.nullable(),
  idea: text(1000),
  rule: text(1000),
  example: text(1000),
  matrix: z.array(z.array(text(40)).max(8)).max(8),
  watch_out: text(1000),
  builds_on: z.array(count).max(8),
});
export type Idea = z.infer<typeof idea>;

export const notes = z.object({
  title: text(200),
  summary: text(2000),
  ideas: z.array(idea).max(8),
  check: z.array(z.object({ question: text(1000), answer: text(1000) })).max(6),
  terms: z.array(z.object({ term: text(200), definition: text(1000), at_ms: ms.nullable() })).max(40),
  alerts: z
    .array(z.object({ text: z.string().min(1).max(1000), anchor_ms: ms, what: text(200), when: text(200) }))
    .max(20),
});
export type Notes = z.infer<typeof notes>;

export const marker = z.object({
  id,
  at_ms: ms,
  provisional: z.string().nullable(),
  final: z.string().nullable(),
  anchors_ms: z.array(ms),
});
export type Marker = z.infer<typeof marker>;

export const lecture = z.object({
  id,
  class_id: id,
  date: z.string(),
  status: lectureStatus,
  source_user_id: id.nullable(),
  segments: segmentList,
  notes: notes.nullable(),
  wrap: wrap.nullable(),
  markers: z.array(marker),
  cards: z.array(card),
});
export type Lecture = z.infer<typeof lecture>;

export const source = z.object({
  url: z.string().max(2000).regex(/^https?:\/\/\S+$/i, "an http or https address"),
  title: text(300),
  icon: z
    .string()
    .max(16000)
    .regex(/^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/, "a PNG data address")
    .optional(),
});
export type Source = z.infer<typeof source>;

const chatSummaryFields = { id, title: text(200), updated_at: z.string() };
export const chatSummary = z.object({ ...chatSummaryFields, turns: count });
export type ChatSummary = z.infer<typeof chatSummary>;

export const chatTurn = z.object({
  role: z.enum(["student", "assistant"]),
  text: text(20000),
  citations_ms: z.array(ms),
  invented_ms: z.array(ms),
  sources: z.array(source).max(8).default([]),
});
export const chat = z.object({ ...chatSummaryFields, lecture_id: id, turns: z.array(chatTurn) });
export type Chat = z.infer<typeof chat>;

// One server-sent event of a chat answer. A delta's text is taken as sent: a character may be
// split across two deltas, and only the joined answer is whole.
export const chatEvent = z.discriminatedUnion("type", [
  z.object({ type: z.literal("delta"), text: z.string() }),
  z.object({
    type: z.literal("done"),
    citations_ms: z.array(ms),
    invented_ms: z.array(ms),
    sources: z.array(source).max(8).default([]),
    held_back: z.array(z.enum(["thinking", "search"])).default([]),
  }),
  z.object({ type: z.literal("error"), reason: z.enum(["no_transcript", "failed"]) }),
]);
export type ChatEvent = z.infer<typeof chatEvent>;

export const deckId = z.string().min(1).max(160);
export const deck = z.object({
  id: deckId,
  title: z.string(),
  module: z.string().nullable(),
  kind: z.enum(["slides", "pdf", "document", "page"]),
  pages: count.nullable(),
  readable: z.boolean(),
  source: z.enum(["canvas", "blackboard", "own"]),
  url: z.string().nullable(),
  week: z.number().int().min(1).optional(),
  lecture: z.number().int().min(1).optional(),
});
export type Deck = z.infer<typeof deck>;

export const classSlides = z.object({
  guess: z
    .object({
      deck_id: deckId,
      why: z.array(z.enum(["next_after_last", "unfinished", "number", "date", "syllabus", "newest"])),
      after: deckId.optional(),
    })
    .nullable(),
  decks: z.array(deck),
});
export type ClassSlides = z.infer<typeof classSlides>;

const pickedBy = z.enum(["guess", "heard", "student"]);
export const pickedSlides = z.object({ decks: z.array(deck), picked_by: pickedBy.nullable() });
export type PickedSlides = z.infer<typeof pickedSlides>;

export const lectureSlides = z.object({
  decks: z.array(z.object({ deck, picked_by: pickedBy })),
  slides: z.array(
    z.object({
      deck_id: deckId,
      n: z.number().int().min(1),
      title: z.string().nullable(),
      text: z.string(),
      notes: z.string().nullable(),
      at_ms: ms.nullable(),
      said: z.array(z.object({ at_ms: ms, text: z.string().min(1) })).max(3),
    }),
  ),
});
export type LectureSlides = z.infer<typeof lectureSlides>;

export const materialAdded = z.object({
  id: z.string().regex(/^own:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i, "own: and a UUID"),
  class_id: id,
  class_name: z.string(),
  pages: z.number().int().min(1),
  chars: count,
});
export type MaterialAdded = z.infer<typeof materialAdded>;

export const namePart = trimmedClean(1, 60);
export const nameFields = z.object({
  first: namePart,
  nickname: namePart.nullable(),
  last: namePart.nullable(),
  variants: z.array(namePart).min(1).max(12),
});
export type NameFields = z.infer<typeof nameFields>;
export const name = z.object({ name: nameFields.nullable() });
export type Name = z.infer<typeof name>;

export const sensitivity = z.enum(["off", "name", "name+questions"]);
export const preferences = z.object({ sensitivity });
export type Preferences = z.infer<typeof preferences>;

export const terms = z.object({
  current: day,
  agreed: z.object({ version: day, accepted_at: instant, age_at_least: z.number().int() }).nullable(),
});
export type Terms = z.infer<typeof terms>;

export const exportRecord = z.object({ url, expires_at: instant });
export type Export = z.infer<typeof exportRecord>;

const lmsId = z.string().min(1).max(64);
export const lmsCourse = z.object({
  lms_id: lmsId,
  name: z.string(),
  suggested_name: className,
  code: z.string().nullable(),
  term: z.string().nullable(),
  teachers: z.array(z.string()),
  schedule: schedule.nullable(),
  current: z.boolean(),
  suggested: z.boolean().optional(),
  also: z.array(lmsId).max(10).default([]),
  class_id: id.nullable(),
  match_class_id: id.nullable(),
  upcoming: count,
  items: count,
});
export type LmsCourse = z.infer<typeof lmsCourse>;

export const lmsStatus = z.object({
  paired: z.boolean(),
  lms: z.enum(["canvas", "blackboard"]).nullable(),
  origin: z
    .string()
    .max(200)
    .regex(/^https?:\/\/[^/?#\s:@]+(:\d+)?$/i, "an http or https origin")
    .nullable(),
  last_sync_at: instant.nullable(),
  courses: z.array(lmsCourse),
});
export type LmsStatus = z.infer<typeof lmsStatus>;

export const pairing = z.object({ url, expires_at: instant });
export type Pairing = z.infer<typeof pairing>;

export const connectedApps = z.object({
  apps: z.array(
    z.object({
      client_id: z.string().regex(/^[A-Za-z0-9._~-]{1,128}$/, "an OAuth client id"),
      name: z.string(),
      uri: z.string().nullable(),
      logo_uri: z.string().nullable(),
      granted_at: instant,
    }),
  ),
});
export type ConnectedApps = z.infer<typeof connectedApps>;

export const usageAccepted = z.object({ accepted: count, dropped: count });
export type UsageAccepted = z.infer<typeof usageAccepted>;

export const classList = z.object({ classes: z.array(classRecord) });
export const lectureList = z.object({ lectures: z.array(lectureSummary) });
export const chatList = z.object({ chats: z.array(chatSummary) });
export const chatAnswer = z.object({ chat });
export const notesAnswer = z.object({ notes });
export const searchHits = z.object({
  hits: z.array(z.object({ lecture_id: id, start_ms: ms, text: text(400) })).max(20),
});
export type SearchHits = z.infer<typeof searchHits>;
export const lmsUpdate = z.object({ url, status: lmsStatus });

