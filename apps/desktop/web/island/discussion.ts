import { createStore, type StoreApi } from "zustand/vanilla";
import type { LectureModel } from "../shared/lecture/model";
import type { Card, DiscussionPoint } from "../shared/lecture/schemas";
import { cardKey, hudOpen, unseenPoints, type LectureState } from "../shared/lecture/state";

// The island's discussion-mode parts: the wide view of answers and points, its button, and the
// figure's offer to change the mode.

export type DiscussionTap = "hud_expand" | "hud_collapse" | "point_open" | "mode_discussion" | "mode_lecture";

const inDiscussion = (s: LectureState): boolean => s.status === "recording" && s.mode?.mode === "discussion";

export interface WideButton {
  open: boolean;
  label: string;
  glow: boolean;
  dot: boolean;
}

// The wide-view button, shown only while recording in discussion mode; `card` is the card the
// panel shows, if any.
export function wideButton(s: LectureState, card: Card | null): WideButton | null {
  if (!inDiscussion(s)) return null;
  const open = hudOpen(s);
  const unseen = unseenPoints(s).length > 0;
  return {
    open,
    label: open ? "Back to small" : `Open wide: answers and points${unseen ? ", new points" : ""}`,
    glow: card?.answer !== undefined || s.hudHint,
    dot: unseen,
  };
}

export interface WideAnswer {
  id: string;
  question: string;
  atMs: number;
  answer: string;
  key: string | undefined;
}

const ANSWERS = 3;

// The newest answers among the lecture's cards and their other questions, newest first.
export function wideAnswers(s: LectureState): WideAnswer[] {
  const all: WideAnswer[] = [];
  for (const card of s.cards) {
    const id = cardKey(card);
    if (card.answer !== undefined) {
      const asked = card.context.trim();
      all.push({ id, question: asked ? `“${asked}”` : "Something to say", atMs: card.at_ms, answer: card.answer, key: card.key });
    }
    (card.also ?? []).forEach((a, i) =>
      all.push({ id: `${id}|${i}`, question: `“${a.context.trim()}”`, atMs: a.at_ms, answer: a.answer, key: a.key }),
    );
  }
  return all.sort((a, b) => b.atMs - a.atMs).slice(0, ANSWERS);
}

export type PointsView =
  | { kind: "waiting" }
  | { kind: "quiet"; topic: string }
  | { kind: "list"; topic: string; items: DiscussionPoint[]; nudge: string | null };

export function pointsView(s: LectureState): PointsView {
  const p = s.points;
  if (!p || (p.items.length === 0 && p.topic === "")) return { kind: "waiting" };
  if (p.items.length === 0) return { kind: "quiet", topic: p.topic };
  return { kind: "list", topic: p.topic, items: p.items, nudge: p.nudge };
}

export const pointMark = (p: DiscussionPoint): "✓" | "?" | "•" =>
  p.state === "mine" ? "✓" : p.kind === "question" ? "?" : "•";

// The figure's offer: the mode it would switch to, when a change is possible at all.
export function modeOffer(s: LectureState): { to: "lecture" | "discussion"; label: string } | null {
  if (s.status !== "recording" || !s.mode) return null;
  return s.mode.mode === "discussion"
    ? { to: "lecture", label: "Back to lecture" }
    : { to: "discussion", label: "Make it a discussion" };
}

export interface DiscussionState {
  // The point whose line to say is open.
  point: string | null;
  // The figure's offer is showing.
  offering: boolean;
}

type DiscussionModel = Pick<LectureModel, "store" | "expandHud" | "collapseHud" | "setMode">;

export class Discussion {
  readonly store: StoreApi<DiscussionState> = createStore<DiscussionState>(() => ({ point: null, offering: false }));
  private readonly stop: () => void;

  constructor(
    private readonly model: DiscussionModel,
    private readonly tap: (tap: DiscussionTap) => void,
  ) {
    this.stop = model.store.subscribe((s, before) => {
      const { point, offering } = this.store.getState();
      // A new topic brings a new list; the mode's answer ends the offer.
      if (point !== null && (s.points?.topic !== before.points?.topic || !hudOpen(s))) this.patch({ point: null });
      if (offering && (s.mode?.mode !== before.mode?.mode || modeOffer(s) === null)) this.patch({ offering: false });
    });
  }

  dispose(): void {
    this.stop();
  }

  private patch(change: Partial<DiscussionState>): void {
    this.store.setState({ ...this.store.getState(), ...change }, true);
  }

  toggleWide(): void {
    const s = this.model.store.getState();
    if (hudOpen(s)) {
      this.model.collapseHud();
      this.tap("hud_collapse");
    } else if (inDiscussion(s)) {
      this.model.expandHud();
      this.tap("hud_expand");
    }
  }

  // Tapping a point opens its line to say (one at a time) or closes it; points already said stay shut.
  tapPoint(id: string): void {
    const item = this.model.store.getState().points?.items.find((p) => p.id === id);
    if (!item || item.state === "said") return;
    if (this.store.getState().point === id) {
      this.patch({ point: null });
      return;
    }
    this.patch({ point: id });
    this.tap("point_open");
  }

  // The figure was tapped with the panel open.
  offer(): void {
    if (modeOffer(this.model.store.getState()) === null) return;
    this.patch({ offering: !this.store.getState().offering });
  }

  takeOffer(): void {
    const offer = modeOffer(this.model.store.getState());
    this.patch({ offering: false });
    if (offer && this.model.setMode(offer.to)) this.tap(offer.to === "discussion" ? "mode_discussion" : "mode_lecture");
  }

  // The panel closed: nothing of it stays offered.
  panelClosed(): void {
    if (this.store.getState().offering) this.patch({ offering: false });
  }
}
