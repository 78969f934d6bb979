import type { Card, CardTrigger, DiscussionPoint, Role, SlideDeck } from "./schemas";

export type LectureStatus = "idle" | "starting" | "recording" | "stopping" | "ended" | "error";

export interface Paragraph {
  startMs: number;
  endMs: number;
  speaker: string | null;
  text: string;
  segmentId: string | null;
  role: Role;
  name: string | null;
}

// One word of the newest line with a key that stays the same while the word does.
export interface ArrivalWord {
  key: string;
  word: string;
  tail: boolean;
}

export interface Arrival {
  // The line the words belong to: "startMs-speaker" of the last paragraph, or null for the tail alone.
  line: string | null;
  words: readonly ArrivalWord[];
}

export interface ToolLine {
  text: string;
  anchorMs: number;
  key?: string;
  alert?: true;
}

export interface ToolQuestion {
  text: string;
  anchorMs: number;
  key?: string;
  quote?: string;
}

export type EmptyReason = "nothing_heard" | "no_answer" | "week_limit";

export type Tool =
  | { tool: "catch_up"; minutes: number; status: "asking" }
  | { tool: "suggest"; status: "asking" }
  | { tool: "catch_up"; minutes: number; status: "ready"; markedAtMs: number; now: ToolLine | null; lines: ToolLine[] }
  | { tool: "suggest"; status: "ready"; questions: ToolQuestion[] }
  | { tool: "catch_up"; minutes: number; status: EmptyReason }
  | { tool: "suggest"; status: EmptyReason };

export type AssistState = "idle" | "asking" | "nothing_heard" | "no_card" | "limit" | "week_limit";

export interface CardAnswer {
  atMs: number;
  state: "listening" | "right" | "other";
  words: string;
}

export interface SlideMark {
  deckId: string;
  n: number;
  title: string | null;
  atMs: number;
}

export interface SlidesPicked {
  decks: SlideDeck[];
  pickedBy: "guess" | "heard" | "student" | null;
}

export interface SlidesTrouble {
  kind: string;
  deckIds: string[];
}

export interface LectureState {
  status: LectureStatus;
  degraded: boolean;
  lost: "microphone" | "computer_sound" | null;
  closed: string | null;
  startedAt: number | null;
  transcript: { paragraphs: readonly Paragraph[]; tail: string };
  arrival: Arrival;
  card: Card | null;
  cards: readonly Card[];
  dismissed: readonly string[];
  cardFeedback: boolean | null;
  cardAlertAt: number | null;
  cardAskUseful: boolean;
  cardAnswer: CardAnswer | null;
  assist: AssistState;
  tool: Tool | null;
  markedAt: number | null;
  classOver: { stopsAt: number } | null;
  ackMs: number;
  error: string | null;
  rejected: number;
  slides: SlidesPicked | null;
  slideMarks: readonly SlideMark[];
  switched: { from: string[]; to: string; slide: string | null } | null;
  trouble: SlidesTrouble | null;
  mode: { mode: "lecture" | "discussion"; leftS: number } | null;
  points: { topic: string; items: DiscussionPoint[]; nudge: string | null; atMs: number } | null;
  hudExpanded: boolean;
  pointsSeen: readonly string[];
  hudHint: boolean;
}

export const initialLectureState: LectureState = {
  status: "idle",
  degraded: false,
  lost: null,
  closed: null,
  startedAt: null,
  transcript: { paragraphs: [], tail: "" },
  arrival: { line: null, words: [] },
  card: null,
  cards: [],
  dismissed: [],
  cardFeedback: null,
  cardAlertAt: null,
  cardAskUseful: false,
  cardAnswer: null,
  assist: "idle",
  tool: null,
  markedAt: null,
  classOver: null,
  ackMs: 0,
  error: null,
  rejected: 0,
  slides: null,
  slideMarks: [],
  switched: null,
  trouble: null,
  mode: null,
  points: null,
  hudExpanded: false,
  pointsSeen: [],
  hudHint: false,
};

// Two versions of one card share this key.
export function cardKey(card: { at_ms: number; trigger: CardTrigger }): string {
  return `${card.at_ms}|${card.trigger}`;
}

// The service is still working on a provisional card; it is never kept in `cards`.
export const isProvisional = (card: Card): boolean => card.lookup === "thinking";
export const isBusy = (card: Card): boolean => card.lookup === "thinking" || card.lookup === "searching";
export const isEmptyCard = (card: Card): boolean =>
  card.concept === "" && card.fragments.length === 0 && card.lookup === undefined;

// The wide discussion view shows only while recording in discussion mode.
export const hudOpen = (s: LectureState): boolean =>
  s.hudExpanded && s.status === "recording" && s.mode?.mode === "discussion";

export const unseenPoints = (s: LectureState): DiscussionPoint[] =>
  (s.points?.items ?? []).filter((p) => p.state === "open" && !s.pointsSeen.includes(p.id));
