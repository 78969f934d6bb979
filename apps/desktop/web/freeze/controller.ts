import type { Spellings } from "../shared/lecture/heard";
import type { Card } from "../shared/lecture/schemas";
import { cardKey, type LectureState } from "../shared/lecture/state";
import { freezeView, type FreezeView } from "./view";

export type OnName = "notch" | "freeze";
type Change = "setting" | "put-away" | "failed";

// What the controller needs of the island page's platform.
export interface FreezePlatform {
  freeze: {
    show(view: FreezeView): Promise<unknown>;
    update(view: FreezeView): Promise<unknown>;
    hide(): Promise<unknown>;
    onPutAway(handler: () => void): () => unknown;
    onAsked(handler: () => void): () => unknown;
  };
  settings: {
    read(): Promise<{ onName: OnName }>;
    onChanged(handler: (settings: { onName: OnName }) => void): () => unknown;
  };
  mascot: { onPlacement(handler: (placement: unknown) => void): () => unknown };
}

export interface LectureSource {
  store: { getState(): LectureState; subscribe(listener: (s: LectureState, before: LectureState) => void): () => void };
}

const ignore = () => undefined;

// Decides when the freeze window shows a name card, follows its versions and hides it again. Runs
// in the island page, next to the panel controller, which asks `takes` before it opens for a card.
export class FreezeController {
  private onName: OnName = "notch";
  private shown: Card | null = null;
  private putAwayKey: string | null = null;
  // A card the freeze window could not show goes to the panel instead.
  private failedKey: string | null = null;
  private heardSent: string | undefined;
  private readonly stops: (() => unknown)[];
  private readonly listeners = new Set<(why: Change) => void>();

  constructor(
    private readonly platform: FreezePlatform,
    private readonly lecture: LectureSource,
    private readonly spellings: Spellings,
  ) {
    this.stops = [
      platform.settings.onChanged((s) => this.setOnName(s.onName)),
      platform.mascot.onPlacement(() => this.readSetting()),
      platform.freeze.onPutAway(() => this.putAway()),
      platform.freeze.onAsked(() => this.asked()),
      lecture.store.subscribe((s, before) => this.follow(s, before)),
    ];
    this.readSetting();
  }

  dispose(): void {
    for (const stop of this.stops) stop();
    this.listeners.clear();
  }

  // Called when `takes` may answer differently for the shown card: the setting changed, the student
  // put the card away, or the freeze window failed to show it (the panel then shows it instead).
  onChange(listener: (why: Change) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  takes(card: Card): boolean {
    const key = cardKey(card);
    return card.trigger === "name" && this.onName === "freeze" && key !== this.putAwayKey && key !== this.failedKey;
  }

  get showing(): Card | null {
    return this.shown;
  }

  private readSetting(): void {
    this.platform.settings.read().then((s) => this.setOnName(s.onName), ignore);
  }

  private setOnName(onName: OnName): void {
    if (onName === this.onName) return;
    this.onName = onName;
    this.changed("setting");
  }

  private changed(why: Change): void {
    for (const l of [...this.listeners]) l(why);
  }

  private view(card: Card, s: LectureState): FreezeView {
    const view = freezeView(card, s, this.spellings);
    this.heardSent = view.heard;
    return view;
  }

  private follow(s: LectureState, before: LectureState): void {
    if (s.status === "ended") {
      this.putAwayKey = null;
      this.failedKey = null;
    }
    const card = s.card;
    if (card && card !== before.card && s.status !== "ended" && this.takes(card)) {
      const same = this.shown !== null && cardKey(this.shown) === cardKey(card);
      this.shown = card;
      if (same) {
        this.platform.freeze.update(this.view(card, s)).catch(ignore);
        return;
      }
      const key = cardKey(card);
      this.platform.freeze.show(this.view(card, s)).catch(() => {
        if (!this.shown || cardKey(this.shown) !== key) return;
        this.shown = null;
        this.failedKey = key;
        this.changed("failed");
      });
      return;
    }
    if (this.shown && (card !== this.shown || s.status === "ended")) {
      this.shown = null;
      this.platform.freeze.hide().catch(ignore);
      return;
    }
    if (this.shown && s.transcript !== before.transcript) {
      const view = freezeView(this.shown, s, this.spellings);
      if (view.heard === this.heardSent) return;
      this.heardSent = view.heard;
      this.platform.freeze.update(view).catch(ignore);
    }
  }

  private putAway(): void {
    if (this.shown) this.putAwayKey = cardKey(this.shown);
    this.shown = null;
    this.changed("put-away");
  }

  private asked(): void {
    if (!this.shown) return;
    this.platform.freeze.update(this.view(this.shown, this.lecture.store.getState())).catch(ignore);
  }
}
