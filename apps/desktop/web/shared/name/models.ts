import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, NameFields } from "../api";
import * as S from "./spellings";
import type { NameField, NameForm } from "./spellings";

export const texts = {
  settingsSaveFailed: "Could not save. Check the connection and try again.",
  setupSaveFailed: "Could not save it. Check the connection and try again.",
  unreachable: "Velmora cannot reach its service. Check the connection.",
  anotherSpelling: "Another spelling",
  removeSpelling: (spelling: string) => `Remove ${spelling}`,
} as const;

type NameApi = Pick<ApiClient, "getName" | "putName">;

export interface SettingsNameState {
  status: "loading" | "ready" | "unavailable";
  form: NameForm;
  nameStatus: string | null;
}

// The "Your name" tab: loads the saved name, keeps the student's edits and saves them one save
// after another, skipping a record equal to the last one saved or loaded.
export class SettingsNameModel {
  readonly store: StoreApi<SettingsNameState> = createStore<SettingsNameState>(() => ({
    status: "loading",
    form: S.emptyForm(),
    nameStatus: null,
  }));
  private edits = 0;
  private chain: Promise<void> = Promise.resolve();
  private last: string | null = null;

  constructor(
    private readonly api: NameApi,
    // Told after each successful save (the application refreshes the identity and home).
    private readonly onSaved: () => void = () => undefined,
  ) {}

  async load(): Promise<void> {
    const mark = this.edits;
    await this.chain;
    try {
      const { name } = await this.api.getName();
      const form = S.fromRecord(name);
      this.last = JSON.stringify(S.toRecord(form));
      if (this.edits === mark) this.store.setState({ form, status: "ready" });
      else this.store.setState({ status: "ready" });
    } catch {
      if (this.store.getState().status !== "ready") this.store.setState({ status: "unavailable" });
    }
  }

  editName(field: NameField, value: string): void {
    this.edit(S.editField(this.store.getState().form, field, value));
  }

  addSpelling(spelling: string): Promise<void> {
    this.edit(S.addSpelling(this.store.getState().form, spelling));
    return this.saveName();
  }

  removeSpelling(spelling: string): Promise<void> {
    this.edit(S.removeSpelling(this.store.getState().form, spelling));
    return this.saveName();
  }

  // Saves after the saves before it; each decides from the form as it stands at its own start.
  saveName(): Promise<void> {
    this.chain = this.chain.then(() => this.saveNow());
    return this.chain;
  }

  private edit(form: NameForm): void {
    this.edits++;
    this.store.setState({ form, nameStatus: null });
  }

  private async saveNow(): Promise<void> {
    const state = this.store.getState();
    const record = S.toRecord(state.form);
    if (!record || state.status !== "ready") return;
    const text = JSON.stringify(record);
    if (text === this.last) return;
    try {
      await this.api.putName(record);
      this.last = text;
      this.store.setState({ nameStatus: null });
      this.onSaved();
    } catch {
      this.store.setState({ nameStatus: texts.settingsSaveFailed });
    }
  }
}

export interface SetupNameState {
  form: NameForm;
  status: string | null;
  saving: boolean;
}

// The name step of the setup: saves once, on "Continue".
export class SetupNameModel {
  readonly store: StoreApi<SetupNameState> = createStore<SetupNameState>(() => ({
    form: S.emptyForm(),
    status: null,
    saving: false,
  }));

  constructor(private readonly api: NameApi) {}

  editName(field: NameField, value: string): void {
    this.store.setState({ form: S.editField(this.store.getState().form, field, value), status: null });
  }

  addSpelling(spelling: string): void {
    this.store.setState({ form: S.addSpelling(this.store.getState().form, spelling), status: null });
  }

  removeSpelling(spelling: string): void {
    this.store.setState({ form: S.removeSpelling(this.store.getState().form, spelling), status: null });
  }

  // "Continue" is possible only when the form gives a record.
  canContinue(): boolean {
    return S.toRecord(this.store.getState().form) !== null;
  }

  // The saved record, or null when nothing was saved (no record, a save running, or a failure).
  async saveName(): Promise<NameFields | null> {
    const { form, saving } = this.store.getState();
    const record = S.toRecord(form);
    if (!record || saving) return null;
    this.store.setState({ saving: true, status: null });
    try {
      await this.api.putName(record);
      this.store.setState({ saving: false });
      return record;
    } catch {
      this.store.setState({ saving: false, status: texts.setupSaveFailed });
      return null;
    }
  }
}
