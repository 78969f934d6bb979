import { ApiError, type ApiClient } from "../api";
import type { Cancel, Clock } from "../clock";
import type { Platform, Presence } from "../platform";
import {
  messages, stamp, usageEvent, type Action, type MessageType, type Reason, type SettingName, type SettingValue,
  type UsageEvent, type UsageFields,
} from "./events";
import { ScreenMeter, type Place } from "./meter";
import { UsageQueue, type SendOutcome, type SendReason } from "./queue";

// A flush gives up waiting after this long, so that a stalled send never holds a sign-out or an
// update restart; the send itself goes on.
export const flushLimitMs = 3000;

type UsagePlatform = Pick<Platform, "os" | "mainWindow" | "usage" | "capture" | "settings" | "updates">;

// The main page's usage statistics: meters the screens, records taps and setting changes, and
// sends the events in batches while the student shares them.
export class UsageModel {
  private readonly meter = new ScreenMeter();
  private readonly queue: UsageQueue;
  private sharing: boolean | null = null;
  private shown: Place | null = null;
  private presence: Presence = { visible: true, focused: true };
  private stops: (() => void)[] = [];

  constructor(
    private readonly api: Pick<ApiClient, "sendUsage">,
    private readonly platform: UsagePlatform,
    private readonly clock: Clock,
  ) {
    this.queue = new UsageQueue(clock, (events) => this.send(events));
  }

  async start(): Promise<void> {
    this.stops = [
      this.platform.mainWindow.onPresence((p) => this.presenceChanged(p)),
      this.platform.usage.onRelayed((payload) => {
        const event = usageEvent.safeParse(payload);
        if (event.success) this.record(event.data);
      }),
      this.platform.capture.onRejected((type) => {
        const message = (messages as readonly string[]).includes(type) ? (type as MessageType) : "unknown";
        this.add({ event: "message_rejected", message });
      }),
    ];
    const settings = await this.platform.settings.read();
    this.share(settings.usageStats);
  }

  stop(): void {
    for (const stop of this.stops) stop();
    this.stops = [];
  }

  // The place the application shows, or null (loading).
  show(place: Place | null): void {
    this.shown = place;
    this.step();
  }

  tap(action: Action): void {
    if (!this.shown) return;
    this.add({ event: "ui_action", action, from: this.shown.screen });
  }

  changed(setting: SettingName, value: SettingValue): void {
    this.add({ event: "setting_changed", setting, value });
  }

  lectureUnavailable(reason: Reason, status: number | null): void {
    const known = status !== null && Number.isInteger(status) && status >= 100 && status <= 599 ? status : null;
    this.add({ event: "lecture_unavailable", reason, status: known });
  }

  share(on: boolean): void {
    const before = this.sharing;
    if (before === on) return;
    this.sharing = on;
    if (!on) {
      this.meter.stop();
      this.queue.clear();
      return;
    }
    this.step();
    if (before !== null) this.changed("usage_stats", "on");
  }

  // Ends the running intervals, sends what waits, and completes when that send has ended or after
  // flushLimitMs, whichever comes first.
  flush(): Promise<void> {
    this.endIntervals();
    const sent = this.queue.ask("asked");
    let cancel: Cancel = () => undefined;
    const limit = new Promise<void>((resolve) => {
      cancel = this.clock.schedule(resolve, flushLimitMs);
    });
    return Promise.race([sent, limit]).finally(() => cancel());
  }

  lectureEnded(): Promise<void> {
    return this.queue.ask("ended");
  }

  // The account is gone: nothing of it is kept or sent.
  forget(): void {
    this.meter.stop();
    this.queue.clear();
    this.step();
  }

  private endIntervals(): void {
    this.recordAll(this.meter.step(null, this.clock.now()));
    this.step();
  }

  private measured(): Place | null {
    if (!this.sharing || !this.shown || !this.presence.visible) return null;
    return this.presence.focused || this.shown.screen === "live" ? this.shown : null;
  }

  private step(): void {
    if (!this.sharing) return;
    this.recordAll(this.meter.step(this.measured(), this.clock.now()));
  }

  private presenceChanged(next: Presence): void {
    const before = this.presence;
    this.presence = next;
    this.step();
    if (before.visible && !next.visible) void this.queue.ask("hidden");
    else if (before.focused && !next.focused) void this.queue.ask("left");
  }

  private recordAll(ended: { fields: UsageFields; at: number }[]): void {
    for (const { fields, at } of ended) this.record(stamp(fields, at));
  }

  private add(fields: UsageFields): void {
    this.record(stamp(fields, this.clock.now()));
  }

  private record(event: UsageEvent): void {
    if (!this.sharing) return;
    void this.queue.add(event);
  }

  private async send(events: UsageEvent[]): Promise<SendOutcome> {
    try {
      const launch = await this.platform.updates.launched().catch(() => null);
      await this.api.sendUsage({ app_version: launch?.version ?? "dev", os: this.platform.os, events });
      return "sent";
    } catch (error) {
      if (error instanceof ApiError && [400, 404, 413].includes(error.status)) return "drop";
      return "keep";
    }
  }
}

export type { SendReason };
