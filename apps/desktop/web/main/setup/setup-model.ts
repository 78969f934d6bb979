import { createStore, type StoreApi } from "zustand/vanilla";
import { microphonePrivacy } from "../../shared/platform";

// The setup flow of a new student: name, hearing, classes, ready.

export type Step = "name" | "hearing" | "canvas" | "ready";
export type Microphone = "ask" | "asking" | "granted" | "denied" | "unsupported";

export const STEPS: readonly Step[] = ["name", "hearing", "canvas", "ready"];

export interface SetupState {
  step: Step;
  microphone: Microphone;
  imported: number;
}

export interface SetupDeps {
  // Saves the name form once; null when nothing was saved.
  saveName(): Promise<unknown | null>;
  requestMicrophone(): Promise<"granted" | "denied">;
  openLink(url: string): Promise<void>;
  os: "windows" | "macos";
  // The last step is done: the identity is read again and finds the name.
  finished(): Promise<void>;
}

export class SetupModel {
  readonly store: StoreApi<SetupState> = createStore<SetupState>(() => ({ step: "name", microphone: "ask", imported: 0 }));

  constructor(private readonly deps: SetupDeps) {}

  private get s(): SetupState {
    return this.store.getState();
  }

  async continueFromName(): Promise<void> {
    if (this.s.step !== "name") return;
    if ((await this.deps.saveName()) !== null) this.store.setState({ step: "hearing" });
  }

  async allowMicrophone(): Promise<void> {
    if (this.s.microphone === "asking") return;
    this.store.setState({ microphone: "asking" });
    let answer: "granted" | "denied";
    try {
      answer = await this.deps.requestMicrophone();
    } catch {
      answer = "denied";
    }
    this.store.setState({ microphone: answer });
  }

  openMicSettings(): void {
    this.deps.openLink(microphonePrivacy[this.deps.os]).catch(() => undefined);
  }

  next(): void {
    const i = STEPS.indexOf(this.s.step);
    if (i < STEPS.length - 1) this.store.setState({ step: STEPS[i + 1]! });
    else void this.deps.finished();
  }

  back(): void {
    const i = STEPS.indexOf(this.s.step);
    if (i > 0) this.store.setState({ step: STEPS[i - 1]! });
  }

  // The school import added classes: remember how many and go to the last step.
  imported(count: number): void {
    this.store.setState({ imported: count, step: "ready" });
  }
}

export const privacyPlace = (os: "windows" | "macos") =>
  os === "windows" ? "Settings › Privacy & security" : "System Settings › Privacy & Security";
