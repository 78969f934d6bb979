import { vi } from "vitest";
import type { Lecture, LectureSlides, Notes, Segment } from "../../shared/api";
import { FakeClock } from "../../shared/clock";
import { ReviewModel, reviewTiming, type ReviewApi } from "./model";

// Small lectures and a review model over a scripted service, for the tests.

export const min = (m: number, s = 0) => (m * 60 + s) * 1000;

let seq = 0;
export function seg(start: number, end: number, text: string, patch: Partial<Segment> = {}): Segment {
  seq++;
  return {
    id: `s${seq}`, seq, start_ms: start, end_ms: end, speaker: "S1", role: "professor", student_name: null, text, is_final: true,
    ...patch,
  };
}

export const idea = (title: string, atMs: number | null, patch: Partial<Notes["ideas"][number]> = {}): Notes["ideas"][number] => ({
  title, at_ms: atMs, idea: `${title} in short.`, rule: "", example: "", matrix: [], watch_out: "", builds_on: [], ...patch,
});

export const notesOf = (patch: Partial<Notes> = {}): Notes => ({
  title: "Eigenvalues", summary: "What they are.", ideas: [], check: [], terms: [], alerts: [], ...patch,
});

export const lectureOf = (patch: Partial<Lecture> = {}): Lecture => ({
  id: "L1", class_id: "C1", date: "2026-03-02", status: "ended", source_user_id: null,
  segments: [seg(0, 5_000, "Hello.")], notes: notesOf(), wrap: null, markers: [], cards: [], ...patch,
});

export const noSlides: LectureSlides = { decks: [], slides: [] };

// A call that answers when the test says.
export interface Held<T> {
  promise: Promise<T>;
  answer(v: T): void;
  fail(e: unknown): void;
}
export function held<T>(): Held<T> {
  let answer!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((answer = a), (fail = b)));
  return { promise, answer, fail };
}

export function reviewRig(api: Partial<ReviewApi> = {}, options: { online?: boolean } = {}) {
  const clock = new FakeClock(new Date(2026, 2, 4, 12).getTime());
  let online = options.online ?? true;
  const service = {
    getLecture: vi.fn(api.getLecture ?? (async (_id: string, _signal?: AbortSignal) => lectureOf())),
    writeNotes: vi.fn(api.writeNotes ?? (async (_id: string) => ({ notes: notesOf() }))),
    getLectureSlides: vi.fn(api.getLectureSlides ?? (async (_id: string) => noSlides)),
    pickLectureSlides: vi.fn(
      api.pickLectureSlides ?? (async (_id: string, _ids: string[]) => ({ decks: [], picked_by: "student" as const })),
    ),
  };
  const chat = { open: vi.fn(), ask: vi.fn() };
  const picker = { open: vi.fn(), close: vi.fn() };
  const unavailable = vi.fn();
  const model = new ReviewModel({
    api: service,
    clock,
    timing: reviewTiming(() => online),
    chat,
    picker,
    deckLabel: (deck) => deck.title,
    onUnavailable: unavailable,
  });
  return {
    clock, service, chat, picker, unavailable, model,
    get s() {
      return model.state;
    },
    setOnline(on: boolean) {
      online = on;
    },
  };
}
