import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError, type ApiClient } from "../../shared/api";

// The Account tab: the student's data as a download, and the deletion of the account.

export const accountTexts = {
  downloading: "Downloading in your browser.",
  downloadFailed: "Could not get your data. Check the connection and try again.",
  stopFirst: "Stop the lecture first.",
  deleteFailed: "Could not delete your account. Check the connection and try again.",
} as const;

export interface AccountState {
  downloading: boolean;
  asking: boolean;
  deleting: boolean;
  note: string | null;
}

export interface AccountDeps {
  api: Pick<ApiClient, "exportAccount" | "deleteAccount">;
  links: { open(url: string): Promise<void> };
  // The account is gone: close the sheet, drop pending usage and sign out.
  deleted(): void;
}

const initial = (): AccountState => ({ downloading: false, asking: false, deleting: false, note: null });

export class AccountModel {
  readonly store: StoreApi<AccountState> = createStore<AccountState>(initial);

  constructor(private readonly deps: AccountDeps) {}

  get state(): AccountState {
    return this.store.getState();
  }

  async download(): Promise<void> {
    if (this.state.downloading) return;
    this.store.setState({ downloading: true, note: null });
    try {
      const { url } = await this.deps.api.exportAccount();
      await this.deps.links.open(url);
      this.store.setState({ downloading: false, note: accountTexts.downloading });
    } catch {
      this.store.setState({ downloading: false, note: accountTexts.downloadFailed });
    }
  }

  askDelete(): void {
    this.store.setState({ asking: true, note: null });
  }

  cancelDelete(): void {
    if (this.state.asking && !this.state.deleting) this.store.setState({ asking: false });
  }

  async confirmDelete(): Promise<void> {
    if (!this.state.asking || this.state.deleting) return;
    this.store.setState({ deleting: true });
    try {
      await this.deps.api.deleteAccount();
    } catch (e) {
      const live = e instanceof ApiError && e.status === 409 && e.code === "lecture_live";
      this.store.setState({
        asking: false,
        deleting: false,
        note: live ? accountTexts.stopFirst : accountTexts.deleteFailed,
      });
      return;
    }
    this.store.setState(initial());
    this.deps.deleted();
  }
}
