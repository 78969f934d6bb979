import { createStore, type StoreApi } from "zustand/vanilla";
import type { ConnectedApps } from "../../../shared/api";
import type { DeviceSettings, YourAi } from "../../../shared/platform";
import type { Action, SettingName, SettingValue } from "../../../shared/usage";
import { appOf, appOfConnection, askAddress, connectorPage, outsideApps } from "./apps";
import { connectedForm, pastedForm } from "./texts";

// The student's own AI app: which one they chose, which are connected to the service, and the
// hand-off of a lecture to one of them (told which lecture to read when connected, else pasted).

export interface YourAiState {
  app: YourAi | null;
  connected: YourAi[];
  velmora: boolean;
  // The app the lecture was last copied for.
  copied: YourAi | null;
  connecting: YourAi | null;
  transcript: boolean;
  // A copy to the clipboard failed: nothing was handed over.
  failed: "send" | "connect" | null;
}

export interface YourAiDeps {
  api: { listConnectedApps(): Promise<ConnectedApps> };
  settings: { read(): Promise<DeviceSettings>; write(partial: Partial<DeviceSettings>): Promise<unknown> };
  links: { open(url: string): Promise<void> };
  clipboard: { writeText(text: string): Promise<void> };
  mcpAddress: string;
  usage?: { tap(action: Action): void; changed(setting: SettingName, value: SettingValue): void };
}

// What a hand-off needs of the lecture.
export interface HandOffTexts {
  title: string;
  date: string;
  id: string;
  body: string;
  prompt?: string;
}

export type SendResult = "asked" | "pasted" | "connecting" | "failed" | null;

export const connectedApp = (s: YourAiState): YourAi | null =>
  s.app !== null && s.connected.includes(s.app) ? s.app : (s.connected[0] ?? null);
export const appInUse = (s: YourAiState): YourAi => connectedApp(s) ?? s.app ?? "chatgpt";
export const canConnect = (s: YourAiState): boolean => connectedApp(s) === null && appOf(appInUse(s)).connects !== "no";

const clearedMarks = { copied: null, connecting: null, transcript: false, failed: null } as const;
const ignore = () => undefined;

export class YourAiModel {
  readonly store: StoreApi<YourAiState> = createStore<YourAiState>(() => ({
    app: null,
    connected: [],
    velmora: false,
    ...clearedMarks,
  }));

  // Raised by every choice of the student, so that a settings answer read before it is not taken
  // over it.
  private choices = 0;

  constructor(private readonly deps: YourAiDeps) {}

  get state(): YourAiState {
    return this.store.getState();
  }

  private set(patch: Partial<YourAiState>): void {
    this.store.setState(patch);
  }

  async load(): Promise<void> {
    await Promise.all([
      this.readSettings(),
      this.deps.api.listConnectedApps().then((c) => {
        const named = new Set(c.apps.map((a) => appOfConnection(a.name)));
        this.set({ connected: outsideApps.filter((a) => named.has(a.id)).map((a) => a.id) });
      }, ignore),
    ]);
  }

  private readSettings(): Promise<void> {
    const choices = this.choices;
    return this.deps.settings.read().then((s) => {
      if (choices === this.choices) this.set({ app: s.yourAi, velmora: s.velmoraAi });
    }, ignore);
  }

  // Keeps the app in use as the student's when they chose none yet.
  private adopt(): YourAi {
    const app = appInUse(this.state);
    if (this.state.app === null) this.choose(app);
    return app;
  }

  private choose(app: YourAi): void {
    this.choices++;
    if (this.state.app !== app) this.deps.usage?.changed("your_ai", app);
    this.set({ app });
    void this.deps.settings.write({ yourAi: app }).catch(ignore);
  }

  async send(texts: HandOffTexts): Promise<SendResult> {
    const app = this.adopt();
    if (connectedApp(this.state) !== null) return this.ask(texts);
    this.set(clearedMarks);
    try {
      await this.deps.clipboard.writeText(pastedForm(texts.body, texts.prompt));
    } catch {
      this.set({ failed: "send" });
      return "failed";
    }
    this.set({ copied: app });
    void this.deps.links.open(appOf(app).home).catch(ignore);
    this.deps.usage?.tap("your_ai_paste");
    return "pasted";
  }

  // Only with a connected app: asks it, with the lecture named.
  open(texts: HandOffTexts): SendResult {
    return connectedApp(this.state) === null ? null : this.ask(texts);
  }

  private ask(texts: HandOffTexts): SendResult {
    const app = connectedApp(this.state)!;
    this.set(clearedMarks);
    void this.deps.links.open(askAddress(appOf(app), connectedForm(texts, texts.prompt))).catch(ignore);
    this.deps.usage?.tap("your_ai_open");
    return "asked";
  }

  pick(app: YourAi): void {
    this.set(clearedMarks);
    this.choose(app);
  }

  async connect(): Promise<SendResult> {
    if (!canConnect(this.state)) return null;
    const app = this.adopt();
    this.set(clearedMarks);
    try {
      await this.deps.clipboard.writeText(this.deps.mcpAddress);
    } catch {
      this.set({ failed: "connect" });
      return "failed";
    }
    this.set({ connecting: app });
    void this.deps.links.open(connectorPage(app, this.deps.mcpAddress)).catch(ignore);
    this.deps.usage?.tap("your_ai_connect");
    return "connecting";
  }

  async copyTranscript(text: string): Promise<boolean> {
    this.set(clearedMarks);
    try {
      await this.deps.clipboard.writeText(text);
    } catch {
      return false;
    }
    this.set({ transcript: true });
    this.deps.usage?.tap("transcript_copy");
    return true;
  }

  setVelmora(on: boolean): void {
    this.choices++;
    if (this.state.velmora !== on) this.deps.usage?.changed("velmora_ai", on ? "on" : "off");
    this.set({ velmora: on });
    void this.deps.settings.write({ velmoraAi: on }).catch(ignore);
  }

  settle(): void {
    this.set(clearedMarks);
  }
}
