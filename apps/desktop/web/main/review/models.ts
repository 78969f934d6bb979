import type { Deck } from "../../shared/api";
import type { ChatModel } from "../../shared/chat";
import type { AccountModels, AppContext } from "../app/context";
import { handedOverBody, sectionsNow } from "./derived";
import { ReviewModel, reviewTiming, type SlidesPicker } from "./model";
import { YourAiModel } from "./your-ai/model";

// The review's models, one set per signed-in account.
export interface ReviewModels {
  review: ReviewModel;
  yourAi: YourAiModel;
  chat: ChatModel;
}

// What the review takes from the rest of the main window.
export interface ReviewParts {
  chat: () => ChatModel;
  // Looked up when used: the slides picker may be registered after the review.
  picker: () => SlidesPicker | null;
  deckLabel: (deck: Deck) => string;
}

const made = new WeakMap<AccountModels, ReviewModels>();

export function reviewModels(ctx: AppContext, parts: ReviewParts): ReviewModels {
  const account = ctx.account();
  const known = made.get(account);
  if (known) return known;
  const chat = parts.chat();
  // Built below; the review hands its questions to it while the built-in chat is not chosen.
  let yourAi: YourAiModel | null = null;
  const review: ReviewModel = new ReviewModel({
    api: ctx.api,
    clock: ctx.clock,
    timing: reviewTiming(ctx.online),
    chat,
    picker: {
      open: (classId, picked, onPicked) => parts.picker()?.open(classId, picked, onPicked),
      close: () => parts.picker()?.close(),
    },
    deckLabel: parts.deckLabel,
    onUnavailable: (reason, status) => ctx.usage?.lectureUnavailable(reason, status),
    handOff: (question) => (yourAi ? handOffQuestion(review, yourAi, question) : false),
  });
  yourAi = new YourAiModel({
    api: ctx.api,
    settings: ctx.platform.settings,
    links: ctx.platform.links,
    clipboard: ctx.platform.clipboard,
    mcpAddress: ctx.links.mcp,
    ...(ctx.usage ? { usage: ctx.usage } : {}),
  });
  const models = { review, yourAi, chat };
  made.set(account, models);
  return models;
}

// A question asked in the review while the Ask tab is the hand-off page goes to the student's own
// app as its prompt (once the lecture is there to hand over with it).
export function handOffQuestion(review: ReviewModel, yourAi: YourAiModel, question: string): boolean {
  if (yourAi.state.velmora) return false;
  const s = review.state;
  if (s.status === "ready") {
    void yourAi.send({ title: s.title, date: s.date, id: s.lectureId ?? "", body: handedOverBody(s, sectionsNow(s)), prompt: question });
  }
  return true;
}
