import { createStore, type StoreApi } from "zustand/vanilla";
import type { Clock } from "../shared/clock";
import type { FreezeView } from "./view";

// What the freeze page needs of its platform.
export interface FreezePagePlatform {
  freeze: {
    onView(handler: (view: unknown) => void): () => unknown;
    onUpdate(handler: (view: unknown) => void): () => unknown;
    putAway(): Promise<unknown>;
  };
  mainWindow: { show(): Promise<unknown> };
}

export interface FreezePageState {
  view: FreezeView | null;
  phase: "in" | "out";
}

// The overlay never stays over the screen longer than its leaving animation: should the animation
// not run or not end, this puts it away.
export const PUT_AWAY_FALLBACK_MS = 600;

const ignore = () => undefined;

export class FreezePage {
  readonly store: StoreApi<FreezePageState> = createStore<FreezePageState>(() => ({ view: null, phase: "in" }));
  private readonly stops: (() => unknown)[];
  private fallback: (() => void) | null = null;
  private away = false;

  constructor(
    private readonly platform: FreezePagePlatform,
    readonly clock: Clock,
    private readonly read: (view: unknown) => FreezeView | null,
  ) {
    this.stops = [
      platform.freeze.onView((v) => this.show(v)),
      platform.freeze.onUpdate((v) => {
        const view = this.read(v);
        if (view && this.store.getState().phase !== "out") this.store.setState({ view });
      }),
    ];
  }

  dispose(): void {
    for (const stop of this.stops) stop();
    this.fallback?.();
  }

  private show(v: unknown): void {
    const view = this.read(v);
    if (!view) return;
    this.fallback?.();
    this.fallback = null;
    this.away = false;
    this.store.setState({ view, phase: "in" });
  }

  // "Got it", Escape or a click outside the card.
  leave(): void {
    if (!this.store.getState().view || this.store.getState().phase === "out") return;
    this.store.setState({ phase: "out" });
    this.fallback = this.clock.schedule(() => this.putAway(), PUT_AWAY_FALLBACK_MS);
  }

  openApp(): void {
    this.platform.mainWindow.show().catch(ignore);
    this.leave();
  }

  // The leaving animation ended.
  animationEnded(name: string): void {
    if (name === "vl-frost-out" && this.store.getState().phase === "out") this.putAway();
  }

  private putAway(): void {
    this.fallback?.();
    this.fallback = null;
    if (this.away) return;
    this.away = true;
    this.platform.freeze.putAway().catch(ignore);
  }
}
