import { quoteHeard } from "../shared/lecture/heard";
import type { Card } from "../shared/lecture/schemas";
import type { AssistState, EmptyReason, LectureState, Tool } from "../shared/lecture/state";

export type BoxLabel = "Know this" | "Steps" | "Why";

export const boxLabel = (card: Card): BoxLabel =>
  card.answer === undefined ? "Know this" : card.steps === true ? "Steps" : "Why";

export const TRIGGER_HEADERS = { name: "Your name", assist: "Help me answer", question: "Question to the room" } as const;

const LOOKUP_WORDS = {
  searching: "Looking it up on the web…",
  not_found: "Nothing found on the web",
  thinking: "Thinking…",
} as const;

// The card's main line and the mark that leads it.
export function mainLine(card: Card): { text: string; mark: "sparkle" | "globe" | null } {
  if (card.answer !== undefined) return { text: card.answer, mark: null };
  if (card.lookup) return { text: LOOKUP_WORDS[card.lookup], mark: card.lookup === "thinking" ? "sparkle" : "globe" };
  return { text: card.concept || card.context, mark: null };
}


// The line above the main line; `heard` is what was said since the name, for a provisional name card.
export function cardIntro(card: Card, heard: string | null): string | null {
  if (card.trigger === "name" && card.context.trim() === "" && card.lookup === undefined) {
    return card.concept === "" ? "No question yet" : "No question yet. They’re on:";
  }
  if (card.trigger === "name" && card.lookup === "thinking" && heard) return `“${quoteHeard(heard)}”`;
  if (card.context.trim() !== "") return `“${card.context.trim()}”`;
  if (card.trigger === "assist") {
    return boxLabel(card) === "Know this" ? "No question just now. They’re on:" : "No question just now. You could say:";
  }
  return null;
}

// Whether a name card without a question shows only its intro (no main line below).
export const introOnly = (card: Card): boolean =>
  card.trigger === "name" && card.context.trim() === "" && card.lookup === undefined;

// The host of a source link without "www."; a link that does not parse shows no host.
export function sourceHost(url: string): string | null {
  try {
    const host = new URL(url).hostname;
    return host.startsWith("www.") ? host.slice(4) : host || null;
  } catch {
    return null;
  }
}

export function answerStateText(s: LectureState): string | null {
  const a = s.cardAnswer;
  if (!a) return null;
  if (a.state === "listening") return `You ${a.words || "…"}`;
  if (a.state === "right") return "You got it";
  return "Someone else is answering";
}

const LIMIT_TEXTS = {
  limit: "You reached the limit for now",
  week_limit: "You reached this week’s limit",
} as const;

export function assistNote(reason: Exclude<AssistState, "idle" | "asking">): string {
  switch (reason) {
    case "nothing_heard":
      return "Nothing heard yet";
    case "no_card":
      return "Nothing to answer yet";
    default:
      return LIMIT_TEXTS[reason];
  }
}

export const TOOL_HEADERS = { catch_up: "Catch me up", suggest: "You could ask" } as const;

export function toolNote(tool: Tool["tool"], reason: EmptyReason): string {
  if (reason === "week_limit") return LIMIT_TEXTS.week_limit;
  if (tool === "catch_up") return reason === "nothing_heard" ? "Nothing you missed" : "Marked for after class";
  return reason === "nothing_heard" ? "Nothing heard yet" : "Nothing to ask yet";
}

export const BUSY_TEXTS = {
  assist: "Thinking…",
  catch_up: "Marked. Catching you up…",
  suggest: "Finding something to ask…",
} as const;

// The line of last words: the first that applies.
export type LastWords =
  | { kind: "lost"; text: string }
  | { kind: "reconnecting"; text: string }
  | { kind: "empty"; text: string }
  | { kind: "words"; previous: string | null };

export function lastWords(s: LectureState): LastWords {
  if (s.status === "recording" && s.lost === "microphone") return { kind: "lost", text: "Lost the microphone. Reopening it…" };
  if (s.status === "recording" && s.lost === "computer_sound") {
    return { kind: "lost", text: "Lost the call’s sound. Start again to get it back." };
  }
  if (s.degraded) return { kind: "reconnecting", text: "Reconnecting. Nothing is lost." };
  if (s.arrival.words.length === 0) return { kind: "empty", text: "Listening. The lecture shows here." };
  const paragraphs = s.transcript.paragraphs;
  const previous = s.arrival.line !== null && paragraphs.length > 1 ? (paragraphs[paragraphs.length - 2]?.text ?? null) : null;
  return { kind: "words", previous };
}
