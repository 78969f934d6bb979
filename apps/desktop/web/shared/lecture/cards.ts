import type { Card } from "./schemas";
import { cardKey, isBusy, isEmptyCard, isProvisional, type LectureState } from "./state";

export type Known = "new" | "shown" | "away";

const held = (s: LectureState, card: Card): Card | undefined => {
  const key = cardKey(card);
  return s.cards.find((c) => cardKey(c) === key);
};

// A later version that brings what the held one lacked: a finished lookup, or content at all.
export function isUpgrade(s: LectureState, card: Card): boolean {
  const before = held(s, card);
  if (!before || isBusy(card)) return false;
  if (before.lookup === "searching" && (!isEmptyCard(card) || card.source !== undefined)) return true;
  return isEmptyCard(before) && !isEmptyCard(card);
}

export function known(s: LectureState, card: Card): Known {
  if (!held(s, card)) return "new";
  if (card.trigger === "assist" && s.assist === "asking" && !isUpgrade(s, card)) return "new";
  if (s.card && cardKey(s.card) === cardKey(card)) return "shown";
  return "away";
}

export function shows(s: LectureState, card: Card): boolean {
  if (s.dismissed.includes(cardKey(card))) return false;
  if (isProvisional(card)) return known(s, card) === "new" && (s.card === null || isProvisional(s.card));
  return known(s, card) !== "away";
}

export function applyCard(s: LectureState, card: Card, showing: boolean): LectureState {
  const key = cardKey(card);
  if (s.dismissed.includes(key)) return s;
  if (isProvisional(card)) {
    if (!showing) return s;
    return { ...s, card, cardFeedback: null, cardAnswer: null };
  }
  const how = known(s, card);
  const index = s.cards.findIndex((c) => cardKey(c) === key);
  const cards = index < 0 ? [...s.cards, card] : s.cards.map((c, i) => (i === index ? card : c));
  if (how === "new") {
    return {
      ...s,
      cards,
      card,
      cardFeedback: null,
      cardAnswer: null,
      assist: card.trigger === "assist" ? "idle" : s.assist,
    };
  }
  if (how === "shown") return { ...s, cards, card };
  return { ...s, cards };
}

// How the island greets a card that takes the shown place: a new one, the shown one finished
// ("came"), or the shown one again.
export function arrivalKind(before: Card | null, after: Card): "new" | "came" | "again" {
  if (!before || cardKey(before) !== cardKey(after)) return "new";
  return isBusy(before) && !isBusy(after) ? "came" : "again";
}
