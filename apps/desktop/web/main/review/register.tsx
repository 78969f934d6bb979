import type { Deck } from "../../shared/api";
import { useApp } from "../app/context";
import type { ReviewTarget } from "../app/navigation";
import { slots } from "../app/slots";
import type { ChatModel } from "../../shared/chat";
import type { SlidesPicker } from "./model";
import { reviewModels } from "./models";
import { ReviewScreen } from "./ReviewScreen";

export interface ReviewOptions {
  chat: () => ChatModel;
  picker?: () => SlidesPicker | null;
  deckLabel?: (deck: Deck) => string;
}

// Hangs the review of a lecture into the main window.
export function registerReview(options: ReviewOptions): void {
  const parts = {
    chat: options.chat,
    picker: options.picker ?? (() => null),
    deckLabel: options.deckLabel ?? ((deck: Deck) => deck.title.trim()),
  };
  function Review({ target }: { target: ReviewTarget }) {
    const ctx = useApp();
    return <ReviewScreen target={target} models={reviewModels(ctx, parts)} />;
  }
  slots.Review = Review;
}
