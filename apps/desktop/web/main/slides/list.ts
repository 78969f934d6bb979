import type { Deck } from "../../shared/api";
import { deckRow, deckTitle, guessReason, headAndTopic, type DeckRow } from "./labels";
import type { PickerState } from "./picker";

// What the popover lists for a state and a search: the guess on top, then the decks by where they
// come from, or the one line that stands in for an empty list.

const GROUPS = [
  { source: "blackboard", name: "On Blackboard" },
  { source: "canvas", name: "On Canvas" },
  { source: "own", name: "Your files" },
] as const;

export interface GuessRow {
  deck: Deck;
  row: DeckRow;
  topic: string;
  module: string | null;
  reason: string;
}

export interface PickerList {
  guess: GuessRow | null;
  groups: { name: string; decks: { deck: Deck; row: DeckRow }[] }[];
  empty: string | null;
}

export const fold = (text: string): string =>
  text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().replace(/\s+/gu, " ").trim();

export function pickerList(s: Pick<PickerState, "status" | "guess" | "decks" | "first">, query: string): PickerList {
  const words = fold(query).split(" ").filter((w) => w !== "");
  const matches = (d: Deck) => {
    const hay = fold(`${deckTitle(d.title)} ${d.week === undefined ? "" : `Week ${d.week}`}`);
    return words.every((w) => hay.includes(w));
  };
  const guessDeck = s.first === null && s.guess ? s.decks.find((d) => d.id === s.guess!.deck_id) : undefined;
  const guess =
    guessDeck && s.guess && matches(guessDeck)
      ? {
          deck: guessDeck,
          row: deckRow(guessDeck),
          topic: headAndTopic(deckTitle(guessDeck.title)).topic,
          module: guessDeck.module,
          reason: guessReason(s.guess, s.decks),
        }
      : null;
  const first = s.first ?? [];
  const rank = (d: Deck) => {
    const i = first.indexOf(d.id);
    return i < 0 ? first.length : i;
  };
  const listed = s.decks.filter((d) => d !== guessDeck && matches(d));
  const groups = GROUPS.map((g) => ({
    name: g.name,
    decks: listed
      .filter((d) => d.source === g.source)
      .map((d, i) => ({ d, i }))
      .sort((a, b) => rank(a.d) - rank(b.d) || a.i - b.i)
      .map(({ d }) => ({ deck: d, row: deckRow(d) })),
  }))
    .map((g, i) => ({ g, i, top: Math.min(...g.decks.map((d) => rank(d.deck)), first.length) }))
    .sort((a, b) => a.top - b.top || a.i - b.i)
    .map(({ g }) => g)
    .filter((g) => g.decks.length > 0);
  return { guess, groups, empty: guess || groups.length > 0 ? null : emptyText(s, query) };
}

function emptyText(s: Pick<PickerState, "status" | "decks">, query: string): string {
  if (s.decks.length > 0) return `Nothing matches “${query}”`;
  if (s.status === "idle" || s.status === "loading") return "Finding this class’s slides…";
  if (s.status === "unavailable") return "Couldn’t reach Velmora. Try again.";
  return "No slides found for this class yet.";
}
