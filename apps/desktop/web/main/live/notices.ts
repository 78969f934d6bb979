import { createStore, type StoreApi } from "zustand/vanilla";
import type { LectureState } from "../../shared/lecture/state";
import type { Capture, Telemetry } from "../../shared/platform";

export interface NoticeState {
  text: string | null;
  // Whether the line is about the connection, which a clean reconnection puts away.
  connection: boolean;
}

export function telemetryText(news: Telemetry): string | null | undefined {
  switch (news.event) {
    case "socket_drop":
      return news.reason ? `The connection dropped (${news.reason}). Reconnecting…` : "The connection dropped. Reconnecting…";
    case "reconnect": {
      const lost = Math.round(news.lost_ms / 1000);
      return news.lost_ms > 0 ? `Reconnected. ${lost < 1 ? "Under a second" : `${lost} s`} of audio could not be sent.` : null;
    }
    default:
      // Seconds sent change nothing the student needs to see.
      return undefined;
  }
}

// The one line of news about the recording the live view shows: the newest notice, or what the
// session's connection went through. A new lecture starts without it.
export class NoticeLine {
  readonly store: StoreApi<NoticeState> = createStore<NoticeState>(() => ({ text: null, connection: false }));
  private readonly stops: (() => void)[];

  constructor(capture: Pick<Capture, "onNotice" | "onTelemetry">, lecture: { store: StoreApi<LectureState> }) {
    this.stops = [
      capture.onNotice((text) => this.store.setState({ text, connection: false })),
      capture.onTelemetry((news) => this.telemetry(news)),
      lecture.store.subscribe((s, before) => {
        if (s.status === "starting" && before.status !== "starting") this.store.setState({ text: null, connection: false });
      }),
    ];
  }

  dispose(): void {
    for (const stop of this.stops) stop();
  }

  private telemetry(news: Telemetry): void {
    const text = telemetryText(news);
    if (text === undefined) return;
    if (text !== null) return this.store.setState({ text, connection: true });
    if (this.store.getState().connection) this.store.setState({ text: null, connection: false });
  }
}
