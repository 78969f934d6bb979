import { describe, expect, it } from "vitest";
import { FakeClock, settle } from "../../shared/clock";
import { LectureModel } from "../../shared/lecture/model";
import { FakeShell } from "../../shared/platform";
import { testWindow } from "../../shared/platform/testing";
import { NoticeLine } from "./notices";

describe("the live view's news line", () => {
  it("shows the newest notice or connection news, and a clean reconnection puts only connection news away", async () => {
    const shell = new FakeShell();
    const clock = new FakeClock(0);
    const { platform } = testWindow(shell, "main", { clock });
    const model = new LectureModel(platform, clock);
    const line = new NoticeLine(platform.capture, model);
    await settle();
    const steps: [string, unknown, string | null][] = [
      ["session://telemetry", { event: "socket_drop", reason: "end of stream" }, "The connection dropped (end of stream). Reconnecting…"],
      ["session://telemetry", { event: "audio_seconds_sent", seconds: 12.5 }, "The connection dropped (end of stream). Reconnecting…"],
      ["session://telemetry", { event: "reconnect", replayed_ms: 4000, lost_ms: 0 }, null],
      ["session://telemetry", { event: "socket_drop", reason: "" }, "The connection dropped. Reconnecting…"],
      ["session://telemetry", { event: "reconnect", replayed_ms: 0, lost_ms: 3200 }, "Reconnected. 3 s of audio could not be sent."],
      ["capture://notice", "system audio unavailable: no monitor source", "system audio unavailable: no monitor source"],
      ["session://telemetry", { event: "reconnect", replayed_ms: 10, lost_ms: 0 }, "system audio unavailable: no monitor source"],
      ["session://telemetry", { event: "socket_drop" }, "system audio unavailable: no monitor source"],
      ["capture://notice", 42, "system audio unavailable: no monitor source"],
      ["capture://state", { status: "starting", degraded: false, elapsedMs: 0 }, null],
    ];
    const seen = steps.map(([event, payload]) => {
      shell.emit(event, payload);
      return line.store.getState().text;
    });
    expect(seen).toEqual(steps.map((s) => s[2]));
  });
});
