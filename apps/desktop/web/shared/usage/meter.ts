import { longestMs, type Layout, type Screen, type Tab, type UsageFields } from "./events";

export interface Place {
  screen: Screen;
  tab: Tab | null;
  layout: Layout | null;
}

export const leastMs = 1000;
const idleMs = 300_000;

const samePlace = (a: Place | null, b: Place | null) =>
  a === b || (!!a && !!b && a.screen === b.screen && a.tab === b.tab && a.layout === b.layout);

// The live screen is not cut by idleness; every other screen is after five minutes.
const idleCutOff = (place: Place) => (place.screen === "live" ? null : idleMs);

export interface Recorded {
  fields: UsageFields;
  at: number;
}

// Time on each screen and the stretches of use. step() runs on every change of the place, of
// sharing and of the window's presence, and gives the events it ended.
export class ScreenMeter {
  private place: Place | null = null;
  private since = 0;
  private seen = 0;
  private stretch: { since: number; ms: number } | null = null;

  step(next: Place | null, now: number): Recorded[] {
    const out: Recorded[] = [];
    const old = this.place;
    const cutOff = old ? idleCutOff(old) : null;
    const idle = cutOff !== null && now - this.seen > cutOff;
    if (samePlace(old, next) && !idle) {
      this.seen = Math.max(this.seen, now);
      return out;
    }
    if (old) {
      const end = cutOff !== null ? Math.min(now, this.seen + cutOff) : now;
      const ms = Math.min(Math.max(0, end - this.since), longestMs);
      if (this.stretch) this.stretch.ms += ms;
      if (ms >= leastMs) {
        out.push({ fields: { event: "screen_time", screen: old.screen, tab: old.tab, layout: old.layout, ms }, at: this.since });
      }
    }
    this.place = next;
    this.since = now;
    this.seen = now;
    if ((next === null || samePlace(old, next)) && this.stretch) {
      if (this.stretch.ms >= leastMs) {
        out.push({ fields: { event: "app_foreground", ms: Math.min(this.stretch.ms, longestMs) }, at: this.stretch.since });
      }
      this.stretch = null;
    }
    if (next !== null && !this.stretch) this.stretch = { since: now, ms: 0 };
    return out;
  }

  // Forgets the running intervals without recording them.
  stop(): void {
    this.place = null;
    this.stretch = null;
  }
}
