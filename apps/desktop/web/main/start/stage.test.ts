import { describe, expect, it } from "vitest";
import { ApiError } from "../../shared/api/errors";
import { FakeClock, settle } from "../../shared/clock";
import { LectureModel } from "../../shared/lecture/model";
import { FakeShell } from "../../shared/platform";
import { testWindow } from "../../shared/platform/testing";
import { StartStage, TEXTS, type EndedLecture, type StartApi, type StartClass } from "./stage";

const algebra: StartClass = { id: "c1", name: "Algebra", color: "green", symbol: "math", venue: "room" };
const created = { lecture_id: "L1", session_id: "S1", session_token: "T", role: "source" as const };

// The main window's platform on a fake program whose commands all answer, unless told otherwise.
async function stageRig(api: StartApi = { startLecture: () => Promise.resolve(created) }) {
  const shell = new FakeShell();
  for (const c of ["capture_start", "capture_stop", "mascot_show", "mascot_hide", "main_fly_to_notch", "main_layout", "main_show"]) {
    shell.handle(c, () => null);
  }
  const clock = new FakeClock(0);
  const { platform } = testWindow(shell, "main", { clock, userAgent: "Mozilla/5.0 (Windows NT 10.0)" });
  const model = new LectureModel(platform, clock);
  const reviews: EndedLecture[] = [];
  const requests: unknown[] = [];
  const stage = new StartStage({
    api: { startLecture: (body) => (requests.push(body), api.startLecture(body)) },
    platform,
    lecture: model,
    clock,
    sessionUrl: "wss://api.test/v1/session",
    timeZone: () => "Europe/Berlin",
    openReview: (l) => reviews.push(l),
  });
  await settle();
  const commands = () => shell.commands().map((c) => c.command).filter((c) => c !== "secure_get");
  const capture = (status: string, extra: Record<string, unknown> = {}) =>
    shell.emit("capture://state", { status, degraded: false, elapsedMs: 0, ...extra });
  return { shell, clock, platform, model, stage, reviews, requests, commands, capture };
}

describe("starting a lecture", () => {
  it("creates the lecture, records with the class's venue, raises the island and flies the window", async () => {
    const t = await stageRig();
    t.shell.store.set("vl.device-settings", JSON.stringify({ microphone: "mic-2", island: "notch", islandAt: 0.5 }));
    const ok = await t.stage.start({ ...algebra, venue: "video-call" }, ["d1"]);
    expect(ok).toBe(true);
    expect(t.requests).toEqual([{ class_id: "c1", venue: "video-call", time_zone: "Europe/Berlin", slides: ["d1"] }]);
    expect(t.commands()).toEqual(["capture_start", "mascot_show", "main_fly_to_notch"]);
    expect(t.shell.commands("capture_start")[0]?.args.options).toMatchObject({
      venue: "video-call", microphone: { deviceId: "mic-2" }, sessionUrl: "wss://api.test/v1/session",
      sessionToken: "T", lectureId: "L1", sessionId: "S1",
    });
    expect(t.shell.commands("mascot_show")[0]?.args).toEqual({ anchor: "top", spot: { look: "notch", at: 0.5 } });
    expect(t.stage.state).toMatchObject({ starting: false, status: null, current: { lectureId: "L1", name: "Algebra" } });
  });

  it.each([
    ["two live recordings", new ApiError(409, "/lectures", "too_many_live"), TEXTS.tooMany],
    ["another conflict", new ApiError(409, "/lectures", "other"), TEXTS.couldNotStart],
    ["no connection", new TypeError("fetch failed"), TEXTS.couldNotStart],
  ])("refuses with %s and leaves the island down", async (_, error, text) => {
    const t = await stageRig({ startLecture: () => Promise.reject(error) });
    expect(await t.stage.start(algebra)).toBe(false);
    expect(t.stage.state.status).toBe(text);
    expect(t.commands()).toEqual([]);
  });

  it("says could not start when the recording does not start", async () => {
    const t = await stageRig();
    t.shell.handle("capture_start", () => Promise.reject("already recording"));
    expect(await t.stage.start(algebra)).toBe(false);
    expect(t.stage.state.status).toBe(TEXTS.couldNotStart);
    expect(t.commands()).toEqual(["capture_start"]);
  });

  it("shows a failure after the recording began as itself", async () => {
    const t = await stageRig();
    t.shell.handle("main_fly_to_notch", () => Promise.reject("no main window"));
    expect(await t.stage.start(algebra)).toBe(true);
    expect(t.stage.state.status).toBe("no main window");
  });
});

describe("the end of a lecture", () => {
  async function live() {
    const t = await stageRig();
    await t.stage.start(algebra);
    t.capture("starting");
    t.capture("recording");
    t.shell.calls.length = 0;
    return t;
  }

  it("brings the window back and opens the review when the service ends the lecture, with no text", async () => {
    const t = await live();
    t.capture("stopping");
    t.shell.emit("session://message", { type: "ended", reason: "stopped" });
    await settle();
    expect(t.commands()).toEqual(["mascot_hide", "main_layout", "main_show"]);
    expect(t.shell.commands("main_layout")[0]?.args).toEqual({ layout: "full" });
    expect(t.reviews).toEqual([{ lectureId: "L1", title: "Algebra", cards: [], ended: true }]);
    expect(t.stage.state.status).toBeNull();
  });

  it.each([
    ["replaced", "recording", TEXTS.replaced],
    ["refused", "recording", TEXTS.notResumed],
    ["refused", "starting", TEXTS.notStarted],
    [undefined, "recording", TEXTS.offline],
  ])("closed %s while %s reads as its own text", async (closed, from, text) => {
    const t = await stageRig();
    await t.stage.start(algebra);
    t.capture("starting");
    if (from === "recording") t.capture("recording");
    t.capture("idle", closed ? { closed } : {});
    await settle();
    expect(t.stage.state.status).toBe(text);
    expect(t.commands()).toContain("main_show");
  });

  it("shows the island again when its look changes while recording, and only then", async () => {
    const t = await live();
    await t.platform.settings.write({ island: "notch" });
    await settle();
    expect(t.shell.commands("mascot_show").map((c) => c.args)).toEqual([{ anchor: "top", spot: { look: "notch" } }]);
    t.capture("stopping");
    t.capture("idle");
    await t.platform.settings.write({ island: "pill" });
    await settle();
    expect(t.shell.commands("mascot_show")).toHaveLength(1);
  });

  it("falls back to the full layout when another fails, and returns to it when the lecture ends", async () => {
    const t = await live();
    t.shell.handle("main_layout", ({ layout }) => (layout === "mini" ? Promise.reject("no monitor") : null));
    t.stage.setLayout("mini");
    await settle();
    expect(t.stage.state.layout).toBe("full");
    t.shell.handle("main_layout", () => null);
    t.stage.setLayout("side");
    t.capture("idle");
    await settle();
    expect(t.stage.state.layout).toBe("full");
  });

  it("records a smoke test for the given seconds", async () => {
    const t = await stageRig();
    await t.stage.smoke(3);
    expect(t.requests).toEqual([expect.objectContaining({ class_id: "phase-0-class" })]);
    await t.clock.advanceAsync(3000);
    expect(t.shell.commands("capture_stop")).toHaveLength(1);
  });
});
