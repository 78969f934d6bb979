import { createStore, type StoreApi } from "zustand/vanilla";
import { defaultKeys, normaliseChord, showChord, type LectureKeys, type Os } from "../../shared/platform";
import {
  checkChord, chordOf, heldText, onlyModifies, otherRow, refusalText, type KeyPress, type KeyRow, type Refusal,
} from "./chord-rules";

// The lecture keys block: records a chord for a row, refuses what the rules refuse, tries the
// chord with the native side, registers and stores the new pair, and puts everything back when
// the student moves on halfway or a step fails.
//
// "Taken" is said only when the native side answered that another program holds the chord; any
// other failure of registering shows the native side's own words.

// What registering answers when another program holds a chord.
export const heldByAnotherApp = "another app has those keys";

export type SaveResult = "kept" | "not-kept" | Refusal | { failed: string };

export interface KeysRefused {
  row: KeyRow;
  text: string;
}

export interface KeysEditorState {
  recording: KeyRow | null;
  held: string;
  refused: KeysRefused | null;
}

export interface KeysHost {
  // The pair in force, as the general settings hold it.
  keys(): LectureKeys;
  // The general settings take a pair that was registered and stored.
  take(keys: LectureKeys): void;
  tryKeys(chord: string): Promise<boolean>;
  setKeys(keys: LectureKeys): Promise<void>;
  store(keys: LectureKeys): Promise<unknown>;
}

const atRest: KeysEditorState = { recording: null, held: "", refused: null };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class KeysEditor {
  readonly store: StoreApi<KeysEditorState> = createStore<KeysEditorState>(() => atRest);
  private generation = 0;
  private saving: number | null = null;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly host: KeysHost,
    private readonly os: Os,
  ) {}

  get state(): KeysEditorState {
    return this.store.getState();
  }

  record(row: KeyRow): void {
    this.generation++;
    this.store.setState({ recording: row, held: "", refused: null });
  }

  press(e: KeyPress): void {
    const row = this.state.recording;
    if (row === null || this.saving === this.generation) return;
    if (e.type === "down") {
      const chord = chordOf(e, this.os);
      if (chord !== null) return this.saveFromPress(row, chord);
      if (!onlyModifies(e.code)) {
        this.store.setState({ refused: { row, text: refusalText("unsupported-key", row, this.os) }, held: "" });
        return;
      }
    }
    this.store.setState({ held: heldText(e, this.os) });
  }

  cancel(): void {
    this.generation++;
    this.store.setState(atRest);
  }

  reset(row: KeyRow): Promise<void> {
    const generation = ++this.generation;
    this.store.setState(atRest);
    return this.queue(() => this.save(row, defaultKeys[row], () => false)).then((result) => {
      const text = this.textOf(result, row);
      if (text !== null && generation === this.generation) this.store.setState({ refused: { row, text } });
    });
  }

  // Resolves when the save has ended and the state shows its outcome.
  private saveFromPress(row: KeyRow, chord: string): void {
    const generation = this.generation;
    const movedOn = () => generation !== this.generation;
    this.saving = generation;
    this.store.setState({ held: showChord(chord, this.os), refused: null });
    void this.queue(() => (movedOn() ? Promise.resolve<SaveResult>("not-kept") : this.save(row, chord, movedOn))).then(
      (result) => {
        if (movedOn()) return;
        this.saving = null;
        const text = this.textOf(result, row);
        if (text === null) this.store.setState(atRest);
        else this.store.setState({ refused: { row, text }, held: "" });
      },
    );
  }

  private queue(save: () => Promise<SaveResult>): Promise<SaveResult> {
    const done = this.chain.then(save);
    this.chain = done.catch(() => undefined);
    return done;
  }

  private textOf(result: SaveResult, row: KeyRow): string | null {
    if (result === "kept" || result === "not-kept") return null;
    if (typeof result === "object") return result.failed;
    return refusalText(result, row, this.os);
  }

  private async save(row: KeyRow, chord: string, movedOn: () => boolean): Promise<SaveResult> {
    const before = this.host.keys();
    const normal = normaliseChord(chord);
    if (!normal) return "unsupported-key";
    const why = checkChord(normal, before[otherRow(row)], this.os);
    if (why !== "ok") return why;
    if (normaliseChord(before[row]) === normal) return "kept";
    const next: LectureKeys = { ...before, [row]: normal };

    const free = await this.host.tryKeys(normal).catch(() => true);
    if (movedOn()) return "not-kept";
    if (!free) return "taken";
    try {
      await this.host.setKeys(next);
    } catch (e) {
      const text = messageOf(e);
      return text === heldByAnotherApp ? "taken" : { failed: text };
    }

    let stored = false;
    if (!movedOn()) {
      stored = await this.host.store(next).then(() => true, () => false);
    }
    if (stored && !movedOn()) {
      this.host.take(next);
      return "kept";
    }
    if (stored) await this.host.store(before).catch(() => undefined);
    await this.host.setKeys(before).catch(() => undefined);
    return "not-kept";
  }
}
