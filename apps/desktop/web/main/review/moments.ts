import type { Card as LectureCard, Marker, Notes } from "../../shared/api";
import type { Card as LiveCard } from "../../shared/lecture/schemas";
import { stamp } from "./text";

// The moments of a lecture: where the student got lost, the cards that came, and what is due.

export interface CardMoment {
  id: string;
  trigger: LectureCard["trigger"];
  atMs: number;
  concept: string;
}

export interface LostMarker {
  id: string;
  atMs: number;
  text: string | null;
  anchorsMs: number[];
}

export type MomentKind = "lost" | "question" | "name" | "assist" | "due";

export interface Moment {
  id: string;
  atMs: number;
  stamp: string;
  kind: MomentKind;
  label: string;
  // The text of the moment's ask link, and the question it asks in the chat.
  ask: string;
  question: string;
}

export function lostMarkers(markers: readonly Marker[]): LostMarker[] {
  return markers.map((m) => ({ id: m.id, atMs: m.at_ms, text: m.final ?? m.provisional, anchorsMs: m.anchors_ms }));
}

// The lecture's own cards, or else the cards the live session handed in.
export function cardMomentsOf(cards: readonly LectureCard[], handedIn: readonly LiveCard[]): CardMoment[] {
  if (cards.length > 0) return cards.map((c) => ({ id: c.id, trigger: c.trigger, atMs: c.at_ms, concept: c.concept }));
  return handedIn.map((c) => ({ id: `card:${c.at_ms}`, trigger: c.trigger, atMs: c.at_ms, concept: c.concept }));
}

function cardMoment(c: CardMoment): Moment {
  const at = stamp(c.atMs);
  const base = { id: c.id, atMs: c.atMs, stamp: at, kind: c.trigger };
  switch (c.trigger) {
    case "question":
      return { ...base, label: "Question to the room", ask: "Help me answer", question: `Help me answer the question put to the room at ${at}.` };
    case "name":
      return { ...base, label: "Your name", ask: "How to answer", question: `I was called on at ${at}. What was I asked, and how could I answer?` };
    case "assist":
      return {
        ...base,
        label: `Help me answer: ${c.concept}`,
        ask: "Explain it again",
        question: `Explain again what came up at ${at}: ${c.concept}.`,
      };
  }
}

export function momentsOf(lost: readonly LostMarker[], cards: readonly CardMoment[], notes: Notes | null): Moment[] {
  const out: Moment[] = lost.map((m) => {
    const at = stamp(m.atMs);
    return {
      id: m.id, atMs: m.atMs, stamp: at, kind: "lost", label: "You got lost", ask: "Explain it again",
      question: `Explain again what was said around ${at}, where I got lost.`,
    };
  });
  out.push(...cards.map(cardMoment));
  (notes?.alerts ?? []).forEach((alert, i) => {
    const label = alert.what || "Deadline";
    out.push({
      id: `due:${i}`, atMs: alert.anchor_ms, stamp: stamp(alert.anchor_ms), kind: "due", label, ask: "What’s on it?",
      question: `What's due for ${label}, and what does it cover?`,
    });
  });
  // Sorted by time; moments of one time keep the order above.
  return out.map((m, i) => ({ m, i })).sort((a, b) => a.m.atMs - b.m.atMs || a.i - b.i).map((x) => x.m);
}

// The idea a "lost" marker falls in: the latest idea with a time at or before it.
export function ideaAt(notes: Notes, atMs: number): number | null {
  let found: number | null = null;
  let foundAt = -1;
  notes.ideas.forEach((idea, i) => {
    if (idea.at_ms !== null && idea.at_ms <= atMs && idea.at_ms >= foundAt) {
      found = i;
      foundAt = idea.at_ms;
    }
  });
  return found;
}

// The ideas the student got lost in.
export function lostIdeas(notes: Notes, lost: readonly LostMarker[]): Set<number> {
  const out = new Set<number>();
  for (const m of lost) {
    const i = ideaAt(notes, m.atMs);
    if (i !== null) out.add(i);
  }
  return out;
}

// The idea the notes open on: the first one the student got lost in, else the first.
export function firstIdea(notes: Notes, lost: readonly LostMarker[], part: "recap" | "quiz" | undefined): number {
  if (part === "recap") return 0;
  const ideas = lostIdeas(notes, lost);
  return ideas.size === 0 ? 0 : Math.min(...ideas);
}
