import type { ChatSummary, Source } from "../api";

export type TurnStatus = "streaming" | "done" | "failed";

export interface ChatTurn {
  id: string;
  role: "student" | "assistant";
  // The question, or the answer's Markdown as it arrived.
  text: string;
  status: TurnStatus;
  citationsMs: number[];
  // Times the answer cited that the transcript does not hold.
  inventedMs: number[];
  web: boolean;
  sources: Source[];
}

export interface ChatState {
  lectureId: string | null;
  chatId: string;
  chats: ChatSummary[];
  draft: string;
  turns: ChatTurn[];
  busy: boolean;
}

export const initialChatState: ChatState = {
  lectureId: null,
  chatId: "",
  chats: [],
  draft: "",
  turns: [],
  busy: false,
};

export const QUESTION_MAX = 2000;
