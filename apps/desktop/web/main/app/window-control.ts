import type { Clock } from "../../shared/clock";

// The main window's show and full-bleed mode.
//
// The window is shown once: when the phase has left "loading" and the updater's launch check is
// known, or 1500 ms after start anyway. Full-bleed mode is on while the phase is not "ready" or a
// recording is live; turning it on is immediate, turning it off waits for the running screen
// transition to end, at most 1600 ms. Window failures are ignored.

export const SHOW_AT_LATEST_MS = 1500;
export const TRANSITION_AT_MOST_MS = 1600;

export interface WindowOps {
  show(): Promise<void>;
  fullBleed(on: boolean): Promise<void>;
}

export class WindowControl {
  private shown = false;
  private loaded = false;
  private launchKnown = false;
  private bleed: boolean | null = null;
  private wanted = false;
  private transitionRunning = false;
  private cancelWait: (() => void) | null = null;
  private cancelShow: (() => void) | null = null;

  constructor(
    private readonly window: WindowOps,
    private readonly clock: Clock,
  ) {}

  start(): void {
    this.cancelShow = this.clock.schedule(() => this.show(), SHOW_AT_LATEST_MS);
  }

  stop(): void {
    this.cancelShow?.();
    this.cancelWait?.();
  }

  phaseLeftLoading(): void {
    this.loaded = true;
    if (this.launchKnown) this.show();
  }

  launchCheckKnown(): void {
    this.launchKnown = true;
    if (this.loaded) this.show();
  }

  // Whether the window should fill the screen now (phase not ready, or live).
  setFullBleed(on: boolean): void {
    this.wanted = on;
    if (on) {
      this.cancelWait?.();
      this.cancelWait = null;
      this.apply(true);
      return;
    }
    if (!this.transitionRunning) return this.apply(false);
    this.cancelWait?.();
    this.cancelWait = this.clock.schedule(() => this.transitionEnded(), TRANSITION_AT_MOST_MS);
  }

  transitionStarted(): void {
    this.transitionRunning = true;
  }

  transitionEnded(): void {
    this.transitionRunning = false;
    this.cancelWait?.();
    this.cancelWait = null;
    if (!this.wanted) this.apply(false);
  }

  private apply(on: boolean): void {
    if (this.bleed === on) return;
    this.bleed = on;
    this.window.fullBleed(on).catch(() => undefined);
  }

  private show(): void {
    if (this.shown) return;
    this.shown = true;
    this.cancelShow?.();
    this.window.show().catch(() => undefined);
  }
}
