import type { Clock } from "../shared/clock";
import type { Card } from "../shared/lecture/schemas";
import type { LectureState } from "../shared/lecture/state";
import { stamp, type Action, type UsageEvent, type View } from "../shared/usage/events";
import type { PanelState } from "./panel";

// The island's usage meter: how long each view of the open panel stays open and who opened it,
// and the taps made on the island. The events go to the main page, which sends them.

export const LEAST_MS = 1_000;
export const LONGEST_MS = 1_800_000;

export type Opener = "app" | "student";

const CARD_VIEWS = { name: "name_card", question: "question_card", assist: "assist_card" } as const;

// What the open panel shows, in the order the panel picks its content.
export function panelView(s: LectureState, panel: PanelState, takes: (card: Card) => boolean): View {
  if (panel.wide) return "discussion";
  if (s.card !== null && !takes(s.card)) return CARD_VIEWS[s.card.trigger];
  if (s.assist === "asking") return "buttons";
  if (s.assist !== "idle") return "note";
  const tool = s.tool;
  if (tool?.status === "asking") return "buttons";
  if (tool?.status === "ready") return tool.tool === "catch_up" ? "catch_up" : "ask";
  if (tool) return "note";
  if (s.classOver) return "class_over";
  return "buttons";
}

interface Interval {
  view: View;
  by: Opener;
  since: number;
}

export class IslandUsage {
  private sharing = false;
  private running: Interval | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly relay: (event: UsageEvent) => void,
  ) {}

  // Switching sharing off drops the running interval; nothing of it is sent.
  share(on: boolean): void {
    this.sharing = on;
    if (!on) this.running = null;
  }

  // What the panel shows now, or null while it is closed.
  step(shown: { view: View; by: Opener } | null): void {
    if (!this.sharing) return;
    const now = this.clock.now();
    const r = this.running;
    if (r && shown && r.view === shown.view && r.by === shown.by) return;
    if (r) {
      const ms = Math.min(Math.max(0, now - r.since), LONGEST_MS);
      if (ms >= LEAST_MS) this.relay(stamp({ event: "notch_open", view: r.view, by: r.by, ms }, r.since));
    }
    this.running = shown ? { ...shown, since: now } : null;
  }

  tap(action: Action): void {
    if (this.sharing) this.relay(stamp({ event: "ui_action", action, from: "notch" }, this.clock.now()));
  }
}
