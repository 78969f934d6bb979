import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient } from "../../shared/api";
import type { DeviceSettings } from "../../shared/platform";

// "When you're called on": off, the island's card, or the freeze screen. It is made of the
// service's sensitivity and the device's onName. Leaving "off" saves the sensitivity first and
// stores onName only once that save went through, so that a failure leaves both as they were.

export type Sensitivity = "off" | "name" | "name+questions";
export type CalledOn = "off" | "card" | "freeze";

export const calledOnChoices: { value: CalledOn; label: string }[] = [
  { value: "off", label: "Off" },
  { value: "card", label: "Card" },
  { value: "freeze", label: "Freeze screen" },
];

export const saveFailed = "Could not save. Check the connection and try again.";

export function calledOn(sensitivity: Sensitivity, onName: DeviceSettings["onName"]): CalledOn {
  if (sensitivity === "off") return "off";
  return onName === "freeze" ? "freeze" : "card";
}

export interface CalledOnState {
  ready: boolean;
  sensitivity: Sensitivity;
  sensitivityStatus: string | null;
  // The choice being saved, shown until its steps are through.
  choosing: CalledOn | null;
}

export interface CalledOnDeps {
  api: Pick<ApiClient, "getPreferences" | "putPreferences">;
  onName(): DeviceSettings["onName"];
  chooseOnName(value: DeviceSettings["onName"]): Promise<void>;
}

export class CalledOnModel {
  readonly store: StoreApi<CalledOnState> = createStore<CalledOnState>(() => ({
    ready: false,
    sensitivity: "name",
    sensitivityStatus: null,
    choosing: null,
  }));
  private saves = 0;

  constructor(private readonly deps: CalledOnDeps) {}

  get state(): CalledOnState {
    return this.store.getState();
  }

  async load(): Promise<void> {
    const mark = this.saves;
    try {
      const { sensitivity } = await this.deps.api.getPreferences();
      if (mark === this.saves) this.store.setState({ sensitivity, ready: true });
    } catch {
      // The tab shows the service as unreachable through the name model.
    }
  }

  async choose(choice: CalledOn): Promise<void> {
    const s = this.state.sensitivity;
    if (choice === "off") {
      if (s !== "off") await this.saveSensitivity("off");
      return;
    }
    const wanted = choice === "card" ? "notch" : "freeze";
    this.store.setState({ choosing: choice });
    try {
      if (s === "off" && !(await this.saveSensitivity("name"))) return;
      if (this.deps.onName() !== wanted) await this.deps.chooseOnName(wanted);
    } finally {
      if (this.state.choosing === choice) this.store.setState({ choosing: null });
    }
  }

  // Whether the sensitivity was saved.
  private async saveSensitivity(sensitivity: Sensitivity): Promise<boolean> {
    const before = this.state.sensitivity;
    const mark = ++this.saves;
    this.store.setState({ sensitivity, sensitivityStatus: null });
    try {
      await this.deps.api.putPreferences({ sensitivity });
      return true;
    } catch {
      if (mark === this.saves) this.store.setState({ sensitivity: before, sensitivityStatus: saveFailed });
      return false;
    }
  }
}

// The preview's name: the nickname, else the first name, else "You".
export const previewName = (first: string, nickname: string) => nickname.trim() || first.trim() || "You";

export const preview = {
  caption: "A preview of the notch",
  show: "Preview",
  hide: "Hide preview",
  question: (name: string) => `${name}, is this set a subspace?`,
  stamp: "31:12",
  answer: "No, it doesn’t contain the zero vector.",
  key: "zero vector",
  label: "Why" as const,
  points: [
    { text: "A subspace must contain 0", key: "0" },
    { text: "and stay closed under adding and scaling", key: "adding and scaling" },
  ],
};

// The freeze view shown by "Preview" when the choice is the freeze screen: marked as a preview,
// without steps.
export function freezePreview(name: string) {
  return {
    name,
    asked: preview.question(name),
    stamp: preview.stamp,
    answer: preview.answer,
    key: preview.key,
    label: preview.label,
    steps: false,
    points: preview.points,
    preview: true,
  };
}
