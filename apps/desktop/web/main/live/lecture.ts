import type { ApiClient, Class } from "../../shared/api";
import { ChatModel, type ChatApi } from "../../shared/chat";
import type { Clock } from "../../shared/clock";
import { LectureModel } from "../../shared/lecture/model";
import type { LectureStatus } from "../../shared/lecture/state";
import type { Platform } from "../../shared/platform";
import type { ReviewTarget, Tapper } from "../app/navigation";
import { LiveSlides } from "../slides/live";
import { NoticeLine } from "./notices";
import { SlidesPicker, type PickerDeps } from "../slides/picker";
import { StartStage } from "../start/stage";

export interface LiveLectureDeps {
  platform: Platform;
  api: Pick<ApiClient, "startLecture" | "getClassSlides" | "pickLectureSlides"> & ChatApi;
  // Reads a file dropped into the slides picker and adds it to the class.
  addFile: PickerDeps["addFile"];
  clock: Clock;
  sessionUrl: string;
  zone: () => string;
  usage: Tapper | null;
  // The end of a recording that produced a lecture opens its review.
  recordingEnded(target: ReviewTarget): void;
  // Opens the settings sheet over the live view.
  openSettings(): void;
}

const LIVE: readonly LectureStatus[] = ["starting", "recording", "stopping"];

// The main window's half of a lecture: its lecture model (it hears the same native events as the
// island's), the start stage, and what the record button and the live view call.
export class LiveLecture {
  readonly model: LectureModel;
  readonly stage: StartStage;
  readonly picker: SlidesPicker;
  readonly slides: LiveSlides;
  readonly notices: NoticeLine;
  readonly chat: ChatModel;

  constructor(private readonly deps: LiveLectureDeps) {
    this.model = new LectureModel(deps.platform, deps.clock);
    this.stage = new StartStage({
      api: deps.api,
      platform: deps.platform,
      lecture: this.model,
      clock: deps.clock,
      sessionUrl: deps.sessionUrl,
      timeZone: deps.zone,
      openReview: (ended) =>
        deps.recordingEnded({
          lectureId: ended.lectureId,
          classId: this.stage.state.current?.classId ?? null,
          title: ended.title,
          cards: ended.cards,
        }),
    });
    this.picker = new SlidesPicker({ api: deps.api, addFile: deps.addFile });
    this.slides = new LiveSlides(this.picker, this.model, deps.api);
    this.notices = new NoticeLine(deps.platform.capture, this.model);
    this.chat = new ChatModel(deps.api);
  }

  get settings(): Platform["settings"] {
    return this.deps.platform.settings;
  }

  get clock(): Clock {
    return this.deps.clock;
  }

  isLive(): boolean {
    return LIVE.includes(this.model.store.getState().status);
  }

  subscribe(listener: () => void): () => void {
    return this.model.store.subscribe((s, before) => {
      if (LIVE.includes(s.status) !== LIVE.includes(before.status)) listener();
    });
  }

  // Live, or a start under way (from the record press until the recording runs or fails).
  underWay(): boolean {
    return this.isLive() || this.stage.state.starting;
  }

  subscribeUnderWay(listener: () => void): () => void {
    let was = this.underWay();
    const check = () => {
      const now = this.underWay();
      if (now !== was) {
        was = now;
        listener();
      }
    };
    const offs = [this.model.store.subscribe(check), this.stage.store.subscribe(check)];
    return () => offs.forEach((off) => off());
  }

  layout(): "full" | "side" | "mini" {
    return this.stage.state.layout;
  }

  subscribeLayout(listener: () => void): () => void {
    return this.stage.store.subscribe((s, before) => {
      if (s.layout !== before.layout) listener();
    });
  }

  // The record button: one start at a time, with the slides the student picked for it.
  record(cls: Class): void {
    if (this.stage.state.starting) return;
    this.deps.usage?.tap("record_start");
    const slides = this.picker.startPick(cls.id);
    const look = { id: cls.id, name: cls.name, color: cls.color, symbol: cls.symbol, venue: cls.venue };
    void this.stage.start(look, slides).then((recording) => {
      if (recording) this.picker.startedWith(cls.id);
    });
  }

  stop(): void {
    void this.stage.stop();
  }

  openLink(url: string): void {
    this.deps.platform.links.open(url).catch(() => undefined);
  }

  copy(text: string): Promise<void> {
    return this.deps.platform.clipboard.writeText(text);
  }

  openSettings(): void {
    this.deps.openSettings();
  }

  tap(action: string): void {
    this.deps.usage?.tap(action);
  }

  dispose(): void {
    this.notices.dispose();
    this.slides.dispose();
    this.stage.dispose();
    this.model.dispose();
  }
}
