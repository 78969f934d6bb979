import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, ClassSlides, Deck } from "../../shared/api";

export type PickerStatus = "idle" | "loading" | "ready" | "unavailable";

export interface PickerState {
  classId: string | null;
  status: PickerStatus;
  guess: ClassSlides["guess"];
  decks: Deck[];
  picked: string[];
  changed: boolean;
  open: boolean;
  reading: string | null;
  note: string | null;
  first: string[] | null;
}

// A picker opened for a running lecture: its decks, whether they come first, and who takes new ticks.
export interface ForLecture {
  picked: string[];
  top: "picked" | "guess";
  onPicked(deckIds: string[]): void;
}

// What the materials script answers for a dropped file.
export type FileAdded = { kind: "added"; deckId: string } | { kind: "not-added"; text: string };

export interface PickerDeps {
  api: Pick<ApiClient, "getClassSlides">;
  // Reads the file and adds it to the class (the materials script, loaded on first use).
  addFile(classId: string, file: File): Promise<FileAdded>;
}

export const MAX_PICKED = 8;
export const PICKER_TEXTS = {
  addFailed: "Couldn’t add it. Try again.",
  chromeTab: "In Chrome, open it, then Velmora › Use for my class",
} as const;

const initial: PickerState = {
  classId: null, status: "idle", guess: null, decks: [], picked: [], changed: false,
  open: false, reading: null, note: null, first: null,
};

const sameTicks = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);
const guessId = (guess: ClassSlides["guess"]) => guess?.deck_id ?? null;

interface Lecture {
  start: string[];
  onPicked(deckIds: string[]): void;
  // The ticks it closed with, once closed.
  closed: string[] | null;
}

// "Today’s slides": the decks of a class, which are ticked for the next lecture or the running
// one, and files dropped in to become decks.
export class SlidesPicker {
  readonly store: StoreApi<PickerState> = createStore<PickerState>(() => initial);
  // The guess the ticks were last reset from (undefined: never), and whether they started a lecture.
  private base: string | null | undefined;
  private used = false;
  private lecture: Lecture | null = null;
  private loads = 0;

  constructor(private readonly deps: PickerDeps) {}

  get state(): PickerState {
    return this.store.getState();
  }

  private set(patch: Partial<PickerState>): void {
    this.store.setState(patch);
  }

  private get forLecture(): boolean {
    return this.lecture !== null && this.lecture.closed === null;
  }

  load(classId: string): void {
    if (classId !== this.state.classId) {
      const { open, first, picked, changed } = this.state;
      this.store.setState({ ...initial, classId, open, first, ...(this.forLecture ? { picked, changed } : {}) }, true);
      this.base = undefined;
      this.used = false;
    }
    const n = ++this.loads;
    this.set({ status: "loading" });
    this.deps.api.getClassSlides(classId).then(
      (answer) => {
        if (n !== this.loads) return;
        const s = this.state;
        const keep = this.forLecture || (s.changed && !this.used && this.base === guessId(answer.guess));
        if (!keep) {
          this.set({ picked: answer.guess ? [answer.guess.deck_id] : [], changed: false });
          this.base = guessId(answer.guess);
          this.used = false;
        }
        this.set({ status: "ready", guess: answer.guess, decks: answer.decks });
      },
      () => {
        if (n === this.loads) this.set({ status: "unavailable" });
      },
    );
  }

  toggle(deckId: string): void {
    const { picked, changed, guess } = this.state;
    const ticked = picked.includes(deckId);
    if (!ticked && picked.length >= MAX_PICKED) return;
    if (!changed && !this.forLecture) this.base = guessId(guess);
    this.set({ picked: ticked ? picked.filter((id) => id !== deckId) : [...picked, deckId], changed: true, note: null });
  }

  open(classId: string, forLecture?: ForLecture): void {
    this.lecture = forLecture ? { start: [...forLecture.picked], onPicked: forLecture.onPicked, closed: null } : null;
    this.set({
      open: true,
      note: null,
      first: forLecture?.top === "picked" ? [...forLecture.picked] : null,
      ...(forLecture ? { picked: [...forLecture.picked], changed: false } : {}),
    });
    this.load(classId);
  }

  close(): void {
    if (!this.state.open) return;
    this.set({ open: false, note: null });
    const lecture = this.lecture;
    if (!lecture || lecture.closed !== null) return;
    lecture.closed = [...this.state.picked];
    if (!sameTicks(lecture.closed, lecture.start)) lecture.onPicked(lecture.closed);
  }

  chromeTab(): void {
    this.set({ note: PICKER_TEXTS.chromeTab });
  }

  async addFile(file: File): Promise<void> {
    const { classId, reading } = this.state;
    if (classId === null || reading !== null) return;
    this.set({ reading: `Reading ${file.name}…` });
    let result: FileAdded | null = null;
    try {
      result = await this.deps.addFile(classId, file);
    } catch {
      result = null;
    }
    if (this.state.classId !== classId) return;
    this.set({ reading: null });
    if (result === null) return this.set({ note: PICKER_TEXTS.addFailed });
    if (result.kind === "not-added") return this.set({ note: result.text });
    const lecture = this.lecture;
    if (lecture?.closed && !this.state.open) {
      if (!lecture.closed.includes(result.deckId) && lecture.closed.length < MAX_PICKED) lecture.closed = [...lecture.closed, result.deckId];
      lecture.onPicked(lecture.closed);
      return;
    }
    if (!this.state.picked.includes(result.deckId)) this.toggle(result.deckId);
    this.load(classId);
  }

  // The decks to send with a start of this class: only the student's own change, and nothing when
  // it is the guess alone (the service guesses then).
  startPick(classId: string): string[] | undefined {
    const { classId: current, changed, picked, guess } = this.state;
    if (current !== classId || !changed) return undefined;
    if (guess && sameTicks(picked, [guess.deck_id])) return undefined;
    return [...picked];
  }

  // A start with these ticks succeeded: the next load takes the service's new guess.
  startedWith(classId: string): void {
    if (this.state.classId === classId && this.state.changed) this.used = true;
  }
}
