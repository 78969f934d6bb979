import type { Chat } from "../api";
import { cutUnits } from "../text/cut";
import type { ChatTurn } from "./state";

const HISTORY_TURNS = 8;
const HISTORY_UNITS = 8000;

// The turns sent along with a question: the last finished ones with text, each cut to fit.
export function historyOf(turns: readonly ChatTurn[]) {
  return turns
    .filter((t) => t.status === "done" && t.text !== "")
    .slice(-HISTORY_TURNS)
    .map((t) => ({ role: t.role, content: cutUnits(t.text, HISTORY_UNITS) }));
}

// A saved chat's turns. A question counts as asked with the web when the answer after it brought sources.
export function savedTurns(chat: Chat): ChatTurn[] {
  return chat.turns.map((turn, index) => {
    const next = chat.turns[index + 1];
    const web = turn.role === "assistant" ? turn.sources.length > 0 : next?.role === "assistant" && next.sources.length > 0;
    return {
      id: `${chat.id}:${index}`,
      role: turn.role,
      text: turn.text,
      status: "done",
      citationsMs: turn.citations_ms,
      inventedMs: turn.invented_ms,
      web,
      sources: turn.sources,
    };
  });
}
