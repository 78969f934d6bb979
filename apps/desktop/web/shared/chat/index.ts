// The lecture chat, shared by the review and the live view.
//
//   ChatModel          the chats of one lecture and the current chat's turns (store: ChatState)
//   ChatTurn, ChatState
//   chatTimeLabel      "Now", "{m} min ago", "{h} h ago" or the day label of a saved chat
//   answerView         a turn made ready to render: Markdown, copy text, citations, sources
//   revealStep, closePartial   the paced reveal of a streaming answer, and closing a partly shown one
//   ChatThread, QuestionBox, ChatList, Markdown   the components both screens show
//   readChatEvents     a chat answer's server-sent events, read from the body as checked chat events
export { ChatModel, type ChatApi, type ChatModelOptions } from "./model";
export { initialChatState, QUESTION_MAX, type ChatState, type ChatTurn, type TurnStatus } from "./state";
export { historyOf, savedTurns } from "./saved";
export { chatTimeLabel } from "./time-label";
export { readChatEvents } from "./event-stream";
export { answerView, cleanAnswer, answerMarkdown, saysNotCovered, siteOf, type AnswerView } from "./answer";
export { closePartial, revealStep } from "./reveal";
export { ChatThread, type ChatThreadProps } from "./ChatThread";
export { QuestionBox, type QuestionBoxProps } from "./QuestionBox";
export { ChatList, type ChatListProps } from "./ChatList";
export { loadMarkdown, Markdown, type MarkdownProps } from "./LazyMarkdown";
export { animationFrames, type Frames } from "./frames";
