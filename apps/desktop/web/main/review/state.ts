import type { Deck, Lecture, Notes } from "../../shared/api";
import type { Card as LiveCard } from "../../shared/lecture/schemas";
import type { Reason } from "../../shared/usage";
import type { CardMoment, LostMarker } from "./moments";
import type { Paragraph } from "./paragraphs";
import type { Slide } from "./slides";

export type ReviewStatus = "idle" | "loading" | "ready" | "unavailable";
export type NotesStatus = "idle" | "writing" | "ready" | "empty" | "unavailable";
export type ReviewView = "ask" | "notes" | "slides" | "transcript";

export interface Failure {
  reason: Reason;
  status: number | null;
}

export interface SlidesState {
  status: "idle" | "loading" | "ready" | "unavailable";
  decks: Deck[];
  items: Slide[];
  current: number;
  // The deck ids of a change that failed, to send again.
  failed: string[] | null;
}

export interface ReviewState {
  status: ReviewStatus;
  failure: Failure | null;
  lectureId: string | null;
  classId: string | null;
  title: string;
  day: string;
  date: string;
  minutes: number;
  paragraphs: Paragraph[];
  cards: LiveCard[];
  cardMoments: CardMoment[];
  moments: LostMarker[];
  notesStatus: NotesStatus;
  notes: Notes | null;
  view: ReviewView;
  idea: number;
  checking: boolean;
  query: string;
  focusMs: number | null;
  jump: number;
  sheetMs: number | null;
  slides: SlidesState;
}

export const initialSlides = (): SlidesState => ({ status: "idle", decks: [], items: [], current: 0, failed: null });

export function initialReview(): ReviewState {
  return {
    status: "idle",
    failure: null,
    lectureId: null,
    classId: null,
    title: "",
    day: "",
    date: "",
    minutes: 0,
    paragraphs: [],
    cards: [],
    cardMoments: [],
    moments: [],
    notesStatus: "idle",
    notes: null,
    view: "notes",
    idea: 0,
    checking: false,
    query: "",
    focusMs: null,
    jump: 0,
    sheetMs: null,
    slides: initialSlides(),
  };
}

// What the review is opened with.
export interface ReviewOpening {
  lectureId: string;
  title: string;
  cards?: readonly LiveCard[];
  part?: "recap" | "quiz";
  anchorMs?: number;
  // Opened right after the student's own recording ended.
  ended?: boolean;
}

export type { Lecture };
