import { createStore, type StoreApi } from "zustand/vanilla";
import {
  defaultSettings, type DeviceSettings, type LectureKeys, type Look, type MicrophoneInfo, type Os, type Platform,
} from "../../shared/platform";

// The General and island tabs: device settings, start at login and the microphone list. Every
// change shows at once and is then stored; a failed store puts the changed fields back, unless a
// later change of the same field has been made meanwhile.

export interface GeneralState extends DeviceSettings {
  loaded: boolean;
  microphones: MicrophoneInfo[];
  openAtLogin: boolean;
}

export type GeneralPlatform = Pick<Platform, "os" | "settings" | "loginItem" | "capture" | "freeze">;

export const lookInEffect = (island: Look | null, os: Os): Look => island ?? (os === "macos" ? "notch" : "pill");

export interface MicrophoneOption {
  value: string;
  label: string;
  fact: string | null;
}

// "Automatic" first, then every listed name once, then the stored one when it is not connected.
export function microphoneOptions(list: MicrophoneInfo[], stored: string | null): MicrophoneOption[] {
  const options: MicrophoneOption[] = [{ value: "auto", label: "Automatic", fact: "Built-in in the room" }];
  const names = [...new Set(list.map((m) => m.name))];
  for (const name of names) options.push({ value: name, label: name, fact: null });
  if (stored !== null && !names.includes(stored)) options.push({ value: stored, label: stored, fact: "Not connected" });
  return options;
}

export class GeneralModel {
  readonly store: StoreApi<GeneralState> = createStore<GeneralState>(() => ({
    ...defaultSettings(),
    loaded: false,
    microphones: [],
    openAtLogin: false,
  }));
  private changes = new Map<keyof GeneralState, number>();

  constructor(private readonly platform: GeneralPlatform) {}

  get state(): GeneralState {
    return this.store.getState();
  }

  async load(): Promise<void> {
    const [settings, openAtLogin, microphones] = await Promise.all([
      this.platform.settings.read(),
      this.platform.loginItem.enabled().catch(() => false),
      this.platform.capture.microphones().catch(() => []),
    ]);
    this.store.setState({ ...settings, openAtLogin, microphones, loaded: true });
  }

  async lookForMicrophones(): Promise<void> {
    const microphones = await this.platform.capture.microphones().catch(() => []);
    this.store.setState({ microphones });
  }

  chooseMicrophone(value: string): Promise<void> {
    const microphone = value === "auto" ? null : value;
    return this.change({ microphone }, () => this.platform.settings.write({ microphone }));
  }

  openAtLogin(on: boolean): Promise<void> {
    return this.change({ openAtLogin: on }, () => this.platform.loginItem.setEnabled(on));
  }

  shareUsage(on: boolean): Promise<void> {
    return this.change({ usageStats: on }, () => this.platform.settings.write({ usageStats: on }));
  }

  showNotchTime(on: boolean): Promise<void> {
    return this.change({ notchTime: on }, () => this.platform.settings.write({ notchTime: on }));
  }

  showNotchTranscript(on: boolean): Promise<void> {
    return this.change({ notchTranscript: on }, () => this.platform.settings.write({ notchTranscript: on }));
  }

  chooseOnName(onName: DeviceSettings["onName"]): Promise<void> {
    return this.change({ onName }, () => this.platform.settings.write({ onName }));
  }

  chooseIsland(look: Look): Promise<void> {
    if (lookInEffect(this.state.island, this.platform.os) === look) return Promise.resolve();
    return this.change({ island: look }, () => this.platform.settings.write({ island: look }));
  }

  previewFreeze(view: unknown): Promise<void> {
    return this.platform.freeze.show(view).catch(() => undefined);
  }

  // The keys editor registered and stored this pair.
  takeKeys(keys: LectureKeys): void {
    this.store.setState({ keys });
  }

  private async change(shown: Partial<GeneralState>, store: () => Promise<unknown>): Promise<void> {
    const fields = Object.keys(shown) as (keyof GeneralState)[];
    const before: Partial<GeneralState> = {};
    const marks = new Map<keyof GeneralState, number>();
    for (const field of fields) {
      (before as Record<string, unknown>)[field] = this.state[field];
      const mark = (this.changes.get(field) ?? 0) + 1;
      this.changes.set(field, mark);
      marks.set(field, mark);
    }
    this.store.setState(shown);
    try {
      await store();
    } catch {
      const back = Object.fromEntries(
        fields.filter((f) => this.changes.get(f) === marks.get(f)).map((f) => [f, before[f]]),
      ) as Partial<GeneralState>;
      this.store.setState(back);
    }
  }
}
