import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError, type Deck, type Lecture, type LectureSlides, type Notes, type PickedSlides } from "../../shared/api";
import type { Clock } from "../../shared/clock";
import type { Reason } from "../../shared/usage";
import { failureOf, TimeLimit } from "./failure";
import { cardMomentsOf, firstIdea, lostMarkers } from "./moments";
import { minutesOf, paragraphsOf } from "./paragraphs";
import { firstShown, slidesOf } from "./slides";
import { initialReview, type ReviewOpening, type ReviewState, type ReviewView } from "./state";
import { dayLabel } from "./text";

// The review of one lecture: reads it once (within a time limit, with one retry), asks for its
// notes when it has none, lines its slides up, and moves the screens between notes, slides,
// transcript and the chat. Every opening takes a new generation; work of an older one is dropped.

export interface ReviewApi {
  getLecture(lectureId: string, signal?: AbortSignal): Promise<Lecture>;
  writeNotes(lectureId: string): Promise<{ notes: Notes }>;
  getLectureSlides(lectureId: string): Promise<LectureSlides>;
  pickLectureSlides(lectureId: string, deckIds: string[]): Promise<PickedSlides>;
}

// The lecture chat, as far as the review drives it.
export interface ReviewChat {
  open(lectureId: string): void;
  ask(text: string): unknown;
}

// The slides picker, opened for the lecture's class with its decks ticked; `onPicked` gets the
// ticks it closed with when they changed.
export interface SlidesPicker {
  open(classId: string, picked: string[], onPicked: (deckIds: string[]) => void): void;
  close(): void;
}

export interface ReviewTiming {
  timeoutMs: number;
  retryMs: number;
  online: () => boolean;
}

export const reviewTiming = (online: () => boolean): ReviewTiming => ({ timeoutMs: 20_000, retryMs: 2_000, online });

export interface ReviewDeps {
  api: ReviewApi;
  clock: Clock;
  timing: ReviewTiming;
  chat: ReviewChat;
  picker?: SlidesPicker;
  deckLabel: (deck: Deck) => string;
  onUnavailable?: (reason: Reason, status: number | null) => void;
  // The student's own AI app takes the review's questions while the built-in chat is not chosen:
  // answers true when it took this one (the built-in chat then never sees it).
  handOff?: (question: string) => boolean;
}

export class ReviewModel {
  readonly store: StoreApi<ReviewState> = createStore<ReviewState>(initialReview);
  readonly chat: ReviewChat;
  private generation = 0;
  private opening: ReviewOpening | null = null;
  private lecture: Lecture | null = null;
  private request: AbortController | null = null;

  constructor(private readonly deps: ReviewDeps) {
    this.chat = deps.chat;
  }

  get state(): ReviewState {
    return this.store.getState();
  }

  private set(patch: Partial<ReviewState>): void {
    this.store.setState(patch);
  }

  open(opening: ReviewOpening): void {
    const generation = ++this.generation;
    this.opening = opening;
    this.lecture = null;
    this.request?.abort(new TimeLimit("superseded"));
    this.deps.picker?.close();
    this.deps.chat.open(opening.lectureId);
    const first: Partial<ReviewState> =
      opening.anchorMs !== undefined
        ? { view: "transcript", focusMs: opening.anchorMs }
        : opening.ended
          ? { view: "ask", notesStatus: "writing" }
          : { view: "notes", checking: opening.part === "quiz" };
    this.store.setState(
      {
        ...initialReview(),
        status: "loading",
        lectureId: opening.lectureId,
        title: opening.title,
        cards: [...(opening.cards ?? [])],
        ...first,
      },
      true,
    );
    void this.load(generation);
  }

  // Only an unavailable lecture loads again.
  reload(): void {
    if (this.state.status !== "unavailable") return;
    this.set({ status: "loading", failure: null });
    void this.load(this.generation);
  }

  // The window regained the focus or the network returned.
  comeBack(): void {
    this.reload();
  }

  retryNotes(): void {
    if (this.state.notesStatus !== "unavailable" || !this.lecture) return;
    void this.writeNotes(this.generation, this.lecture);
  }

  setView(view: ReviewView): void {
    this.set({ view, focusMs: null, sheetMs: null });
    if (view === "slides") this.slides.load();
  }

  selectIdea(index: number): void {
    this.set({ idea: index, checking: false });
  }

  openCheck(): void {
    this.set({ checking: true });
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  jumpTo(ms: number): void {
    this.set({ view: "transcript", focusMs: ms, jump: this.state.jump + 1, query: "" });
  }

  openCited(ms: number): void {
    this.set({ sheetMs: ms, focusMs: ms, jump: this.state.jump + 1, query: "" });
  }

  closeCited(): void {
    this.set({ sheetMs: null });
  }

  askAbout(text: string): void {
    this.set({ view: "ask", sheetMs: null });
    if (this.deps.handOff?.(text)) return;
    this.deps.chat.ask(text);
  }

  readonly slides = {
    load: () => this.loadSlides(false),
    select: (index: number) => {
      const { slides } = this.state;
      if (index < 0 || index >= slides.items.length) return;
      this.set({ slides: { ...slides, current: index } });
    },
    change: () => {
      const { classId, slides } = this.state;
      if (!this.lecture || !classId || !this.deps.picker) return;
      const generation = this.generation;
      this.deps.picker.open(classId, slides.decks.map((d) => d.id), (ids) => {
        if (generation === this.generation) void this.pick(ids);
      });
    },
    retry: () => {
      const failed = this.state.slides.failed;
      if (failed) void this.pick(failed);
    },
  };

  private current(generation: number): boolean {
    return generation === this.generation;
  }

  private async load(generation: number): Promise<void> {
    const { timing, clock } = this.deps;
    const lectureId = this.state.lectureId!;
    for (let attempt = 0; ; attempt++) {
      try {
        const lecture = await this.read(lectureId);
        if (this.current(generation)) this.loaded(generation, lecture);
        return;
      } catch (error) {
        if (!this.current(generation)) return;
        if (attempt === 0 && timing.online()) {
          await new Promise<void>((resolve) => clock.schedule(resolve, timing.retryMs));
          if (!this.current(generation)) return;
          continue;
        }
        const failure = failureOf(error, timing.online());
        this.set({ status: "unavailable", failure });
        this.deps.onUnavailable?.(failure.reason, failure.status);
        return;
      }
    }
  }

  // The lecture, or a failure when it takes longer than the time limit.
  private read(lectureId: string): Promise<Lecture> {
    const { timeoutMs } = this.deps.timing;
    const request = new AbortController();
    this.request = request;
    return new Promise<Lecture>((resolve, reject) => {
      const cancel = this.deps.clock.schedule(() => {
        const late = new TimeLimit(`no answer in ${timeoutMs} ms`);
        request.abort(late);
        reject(late);
      }, timeoutMs);
      this.deps.api.getLecture(lectureId, request.signal).then(
        (lecture) => {
          cancel();
          resolve(lecture);
        },
        (error: unknown) => {
          cancel();
          reject(error);
        },
      );
    });
  }

  private loaded(generation: number, lecture: Lecture): void {
    this.lecture = lecture;
    const s = this.state;
    this.set({
      status: "ready",
      failure: null,
      classId: lecture.class_id,
      day: dayLabel(lecture.date, this.deps.clock.now()),
      date: lecture.date,
      minutes: minutesOf(lecture.segments),
      paragraphs: paragraphsOf(lecture.segments),
      moments: lostMarkers(lecture.markers),
      cardMoments: cardMomentsOf(lecture.cards, s.cards),
      jump: s.jump + 1,
    });
    if (lecture.notes) this.notesReady(lecture.notes);
    else if ((lecture.status !== "ended" && !this.opening?.ended) || lecture.segments.length === 0) this.set({ notesStatus: "empty" });
    else void this.writeNotes(generation, lecture);
    if (this.state.view === "slides") this.slides.load();
  }

  private notesReady(notes: Notes): void {
    this.set({ notesStatus: "ready", notes, idea: firstIdea(notes, this.state.moments, this.opening?.part) });
  }

  private async writeNotes(generation: number, lecture: Lecture): Promise<void> {
    this.set({ notesStatus: "writing" });
    try {
      const { notes } = await this.deps.api.writeNotes(lecture.id);
      if (this.current(generation)) this.notesReady(notes);
    } catch (error) {
      if (!this.current(generation)) return;
      this.set({ notesStatus: error instanceof ApiError && error.status === 422 ? "empty" : "unavailable" });
    }
  }

  private async loadSlides(again: boolean): Promise<void> {
    const { slides } = this.state;
    if (!this.lecture) return;
    if (!again && (slides.status === "loading" || slides.status === "ready")) return;
    const generation = this.generation;
    this.set({ slides: { ...slides, status: "loading" } });
    try {
      const answer = await this.deps.api.getLectureSlides(this.lecture.id);
      if (!this.current(generation)) return;
      const items = slidesOf(answer, this.deps.deckLabel);
      this.set({
        slides: { ...this.state.slides, status: "ready", decks: answer.decks.map((d) => d.deck), items, current: firstShown(items) },
      });
    } catch {
      if (this.current(generation)) this.set({ slides: { ...this.state.slides, status: "unavailable" } });
    }
  }

  private async pick(deckIds: string[]): Promise<void> {
    if (!this.lecture) return;
    const generation = this.generation;
    try {
      await this.deps.api.pickLectureSlides(this.lecture.id, deckIds);
      if (!this.current(generation)) return;
      this.set({ slides: { ...this.state.slides, failed: null } });
      await this.loadSlides(true);
    } catch {
      if (this.current(generation)) this.set({ slides: { ...this.state.slides, failed: deckIds } });
    }
  }
}
