import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError } from "../../shared/api/errors";
import type { Clock } from "../../shared/clock";
import type { Card } from "../../shared/lecture/schemas";
import type { LectureState, LectureStatus } from "../../shared/lecture/state";
import type { Platform } from "../../shared/platform";
import type { Look, MainLayout, Venue } from "../../shared/platform/records";

export interface ClassLook {
  name: string;
  color: string;
  symbol: string;
}

export interface StartClass extends ClassLook {
  id: string;
  venue: Venue;
}

export interface StartStageState {
  starting: boolean;
  status: string | null;
  current: ({ lectureId: string; classId: string } & ClassLook) | null;
  layout: MainLayout;
}

export const DEFAULT_LOOK: ClassLook = { name: "Your lecture", color: "blue", symbol: "math" };

export const TEXTS = {
  tooMany: "Two recordings of yours are running. Stop one, then start this class.",
  couldNotStart: "Could not start. Check the connection and try again.",
  replaced: "This lecture moved to your other device. It keeps recording there.",
  notStarted: "This lecture could not start. Try again.",
  notResumed: "This lecture could not be resumed. What reached Velmora is saved.",
  offline: "Stopped while offline. What reached Velmora is saved.",
} as const;

export interface StartApi {
  startLecture(body: { class_id: string; venue: Venue; time_zone?: string; slides?: string[] }): Promise<{
    lecture_id: string;
    session_id: string;
    session_token: string;
  }>;
}

export interface EndedLecture {
  lectureId: string;
  title: string;
  cards: readonly Card[];
  ended: true;
}

export interface StartStageDeps {
  api: StartApi;
  platform: Pick<Platform, "os" | "capture" | "mascot" | "mainWindow" | "settings">;
  lecture: { store: StoreApi<LectureState> };
  clock: Clock;
  sessionUrl: string;
  timeZone: () => string;
  openReview: (lecture: EndedLecture) => void;
}

const LIVE: readonly LectureStatus[] = ["starting", "recording", "stopping"];
const ignore = () => undefined;

export const SMOKE_CLASS: StartClass = { id: "phase-0-class", name: "Development class", color: "blue", symbol: "math", venue: "room" };

// The road from "start this class" to the lecture's end: create the lecture, start the recording,
// raise the island and fly the main window into it; bring the window back and open the review when
// the recording ends by any road.
export class StartStage {
  readonly store: StoreApi<StartStageState> = createStore<StartStageState>(() => ({
    starting: false,
    status: null,
    current: null,
    layout: "full",
  }));
  private lastStarted: { lectureId: string; title: string } | null = null;
  private islandUp = false;
  private islandLook: Look | null | undefined;
  private readonly stops: (() => void)[];

  constructor(private readonly deps: StartStageDeps) {
    this.stops = [
      deps.lecture.store.subscribe((s, before) => this.watch(s, before)),
      deps.platform.settings.onChanged((settings) => this.lookChanged(settings.island, settings.islandAt, settings.islandDown)),
    ];
    deps.platform.settings.read().then((s) => {
      if (this.islandLook === undefined) this.islandLook = s.island;
    }, ignore);
  }

  dispose(): void {
    for (const stop of this.stops) stop();
  }

  get state(): StartStageState {
    return this.store.getState();
  }

  started(): { lectureId: string; title: string } | null {
    return this.lastStarted;
  }

  clear(): void {
    this.store.setState({ status: null });
  }

  private get os() {
    return this.deps.platform.os;
  }

  private anchor() {
    return this.os === "windows" ? ("top" as const) : ("notch" as const);
  }

  // Gives true once the recording runs (the island may still have failed to come up).
  async start(cls: StartClass, slides?: string[]): Promise<boolean> {
    const { api, platform } = this.deps;
    this.store.setState({ starting: true, status: null, current: null });
    let recording = false;
    try {
      const [lecture, settings] = await Promise.all([
        api.startLecture({
          class_id: cls.id,
          venue: cls.venue,
          time_zone: this.deps.timeZone(),
          ...(slides && slides.length > 0 ? { slides: slides.slice(0, 8) } : {}),
        }),
        platform.settings.read(),
      ]);
      await platform.capture.start({
        venue: cls.venue,
        microphone: settings.microphone ? { deviceId: settings.microphone } : "built-in",
        sessionUrl: this.deps.sessionUrl,
        sessionToken: lecture.session_token,
        lectureId: lecture.lecture_id,
        sessionId: lecture.session_id,
        keys: settings.keys,
      });
      recording = true;
      this.lastStarted = { lectureId: lecture.lecture_id, title: cls.name };
      this.store.setState({
        current: { lectureId: lecture.lecture_id, classId: cls.id, name: cls.name, color: cls.color, symbol: cls.symbol },
      });
      this.islandLook = settings.island;
      const look = settings.island ?? (this.os === "windows" ? "pill" : "notch");
      await platform.mascot.show(this.anchor(), spot(look, settings.islandAt, settings.islandDown));
      this.islandUp = true;
      await platform.mainWindow.flyToNotch();
    } catch (error) {
      // Once the recording runs, a later failure is not a failed start: the lecture goes on.
      const text = recording ? messageOf(error) : startFailure(error);
      this.store.setState({ status: text });
    } finally {
      this.store.setState({ starting: false });
    }
    return recording;
  }

  async stop(): Promise<void> {
    await this.deps.platform.capture.stop().catch(ignore);
    await this.bringBack();
  }

  setLayout(layout: MainLayout): void {
    this.store.setState({ layout });
    this.deps.platform.mainWindow.layout(layout).catch(() => this.store.setState({ layout: "full" }));
  }

  // The test recording of a smoke run: the answer says how many seconds, 0 or none for no run.
  async smoke(seconds: number | null): Promise<void> {
    if (seconds === null || seconds === 0) return;
    await this.start(SMOKE_CLASS);
    this.deps.clock.schedule(() => void this.stop(), seconds * 1000);
  }

  private async bringBack(): Promise<void> {
    const { platform } = this.deps;
    this.islandUp = false;
    await platform.mascot.hide().catch(ignore);
    await platform.mainWindow.layout("full").catch(ignore);
    await platform.mainWindow.show().catch(ignore);
  }

  private watch(s: LectureState, before: LectureState): void {
    const wasLive = LIVE.includes(before.status);
    if (wasLive && s.status === "idle") this.store.setState({ status: endText(s.closed, before.status) });
    if (this.islandUp && wasLive && (s.status === "idle" || s.status === "error")) void this.bringBack();
    const ended = s.status === "ended" && before.status !== "ended";
    if (ended && this.islandUp) void this.bringBack();
    if (ended && this.lastStarted) {
      this.deps.openReview({ ...this.lastStarted, cards: s.cards, ended: true });
    }
    if (wasLive && !LIVE.includes(s.status) && this.state.layout !== "full") {
      this.store.setState({ layout: "full" });
      this.deps.platform.mainWindow.layout("full").catch(ignore);
    }
  }

  private lookChanged(look: Look | null, at: number | null, down: number | null): void {
    const before = this.islandLook;
    this.islandLook = look;
    if (before === undefined || before === look) return;
    if (this.deps.lecture.store.getState().status !== "recording") return;
    const shown = look ?? (this.os === "windows" ? "pill" : "notch");
    this.deps.platform.mascot.show(this.anchor(), spot(shown, at, down)).catch(ignore);
  }
}

function spot(look: Look, at: number | null, down: number | null) {
  return { look, ...(at === null ? {} : { at }), ...(down === null ? {} : { down }) };
}

function startFailure(error: unknown): string {
  if (error instanceof ApiError && error.status === 409 && error.code === "too_many_live") return TEXTS.tooMany;
  return TEXTS.couldNotStart;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function endText(closed: string | null, before: LectureStatus): string {
  if (closed === "replaced") return TEXTS.replaced;
  if (closed !== null) return before === "starting" ? TEXTS.notStarted : TEXTS.notResumed;
  return TEXTS.offline;
}
