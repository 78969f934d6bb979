import { applyCard } from "./cards";
import type { ServerMessage } from "./schemas";
import { isProvisional, type LectureState } from "./state";
import { foldTokens, relabel } from "./transcript";

const MAX_SLIDE_MARKS = 200;

// The discussion view's fields as they are outside discussion mode.
const lectureHud = { points: null, hudExpanded: false, pointsSeen: [], hudHint: false } as const;

// One queued message and what intake noted about it on the state it arrived on.
export interface Queued {
  message: ServerMessage;
  shows: boolean;
}

export function applyMessage(s: LectureState, { message: m, shows }: Queued): LectureState {
  switch (m.type) {
    case "tokens":
      return { ...s, transcript: foldTokens(s.transcript, m.tokens) };
    case "roster": {
      const paragraphs = relabel(s.transcript.paragraphs, m.roster);
      return paragraphs === s.transcript.paragraphs ? s : { ...s, transcript: { ...s.transcript, paragraphs } };
    }
    case "card": {
      const { type: _type, ...card } = m;
      return applyCard(s, card, shows);
    }
    case "card_withdrawn":
      return s.card && isProvisional(s.card) && s.card.at_ms === m.at_ms ? { ...s, card: null } : s;
    case "answer":
      // An answer about a card that is not shown leaves the shown card's answer alone.
      if (!s.card || s.card.at_ms !== m.at_ms) return s;
      if (m.state === "done") return { ...s, cardAnswer: null };
      return { ...s, cardAnswer: { atMs: m.at_ms, state: m.state, words: m.words ?? "" } };
    case "assist_empty":
      return { ...s, assist: m.reason };
    case "mode": {
      const next = { ...s, mode: { mode: m.mode, leftS: m.discussion_left_s } };
      if (m.mode === "lecture") return { ...next, ...lectureHud };
      return s.mode?.mode === "discussion" ? next : { ...next, hudHint: true };
    }
    case "points": {
      if (s.mode?.mode !== "discussion") return { ...s, points: null, pointsSeen: [] };
      if (m.items.length === 0 && m.topic === "") return { ...s, points: null, pointsSeen: [] };
      const ids = m.items.map((p) => p.id);
      return {
        ...s,
        points: { topic: m.topic, items: m.items, nudge: m.nudge, atMs: m.at_ms },
        pointsSeen: s.hudExpanded ? ids : s.pointsSeen.filter((seen) => ids.includes(seen)),
      };
    }
    case "class_over":
      return { ...s, classOver: { stopsAt: m.stops_at } };
    case "kept_going":
      return { ...s, classOver: null };
    case "ack":
      return m.at_ms > s.ackMs ? { ...s, ackMs: m.at_ms } : s;
    case "slides": {
      const first = m.decks[0];
      const switched = m.switched_from && first ? { from: m.switched_from, to: first.id, slide: null } : null;
      return { ...s, slides: { decks: m.decks, pickedBy: m.picked_by }, switched };
    }
    case "slide_now":
      return applySlideNow(s, m.deck_id, m.n, m.title);
    case "ended":
      return { ...s, status: "ended", assist: "idle", tool: null, classOver: null, ...lectureHud };
    case "state":
    case "notes":
    case "wrap":
    case "catch_up_result":
    case "catch_up_empty":
    case "suggest_result":
    case "suggest_empty":
      return s;
  }
}

function applySlideNow(s: LectureState, deckId: string, n: number, title: string | null): LectureState {
  const last = s.slideMarks[s.slideMarks.length - 1];
  let slideMarks = s.slideMarks;
  if (!last || last.deckId !== deckId || last.n !== n) {
    const atMs = s.transcript.paragraphs[s.transcript.paragraphs.length - 1]?.startMs ?? 0;
    slideMarks = [...s.slideMarks, { deckId, n, title, atMs }].slice(-MAX_SLIDE_MARKS);
  }
  let switched = s.switched;
  if (switched) {
    const slide = `${deckId}:${n}`;
    if (switched.slide === null) switched = { ...switched, slide };
    else if (switched.slide !== slide) switched = null;
  }
  return { ...s, slideMarks, switched };
}
