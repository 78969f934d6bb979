import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError, type ApiClient, type ConnectedApps } from "../../shared/api";

// The AI apps tab: the outside apps connected to the service's MCP address, and how to add one.

export type Connection = ConnectedApps["apps"][number];
export type AppId = "claude" | "chatgpt" | "gemini" | "grok";

export interface OutsideApp {
  id: AppId;
  name: string;
  fact: string;
  connector: (mcp: string) => string;
}

export const outsideApps: readonly OutsideApp[] = [
  {
    id: "claude",
    name: "Claude",
    fact: "One click",
    connector: (mcp) =>
      `https://claude.ai/settings/connectors/new?${new URLSearchParams({ name: "Velmora", product: "Velmora", url: mcp })}`,
  },
  { id: "chatgpt", name: "ChatGPT", fact: "Paid plans", connector: () => "https://chatgpt.com/#settings/Connectors" },
  { id: "gemini", name: "Gemini", fact: "Personal account", connector: () => "https://gemini.google.com/" },
  { id: "grok", name: "Grok", fact: "Paid plans", connector: () => "https://grok.com/" },
];

export const appOf = (c: Connection): OutsideApp | undefined =>
  outsideApps.find((a) => a.name.toLowerCase() === c.name.trim().toLowerCase());

export const removeFailed = (name: string) => `Could not remove ${name}. Check the connection and try again.`;

export interface AppsState {
  status: "loading" | "ready" | "unavailable";
  apps: Connection[];
  message: string | null;
  copied: AppId | "address" | null;
}

export interface AppsDeps {
  api: Pick<ApiClient, "listConnectedApps" | "removeConnectedApp">;
  clipboard: { writeText(text: string): Promise<void> };
  links: { open(url: string): Promise<void> };
  mcp: string;
}

const newestFirst = (a: Connection, b: Connection) => Date.parse(b.granted_at) - Date.parse(a.granted_at);

export class AppsModel {
  readonly store: StoreApi<AppsState> = createStore<AppsState>(() => ({
    status: "loading",
    apps: [],
    message: null,
    copied: null,
  }));
  private removing = new Set<string>();

  constructor(private readonly deps: AppsDeps) {}

  get address(): string {
    return this.deps.mcp;
  }

  get state(): AppsState {
    return this.store.getState();
  }

  async load(): Promise<void> {
    try {
      const { apps } = await this.deps.api.listConnectedApps();
      this.store.setState({ apps: apps.filter((a) => !this.removing.has(a.client_id)), status: "ready" });
    } catch {
      if (this.state.status !== "ready") this.store.setState({ status: "unavailable" });
    }
  }

  async remove(id: string): Promise<void> {
    const connection = this.state.apps.find((a) => a.client_id === id);
    if (!connection || this.removing.has(id)) return;
    this.removing.add(id);
    this.store.setState({ apps: this.state.apps.filter((a) => a !== connection), message: null });
    try {
      await this.deps.api.removeConnectedApp(id);
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 404)) {
        this.store.setState({
          apps: [...this.state.apps, connection].sort(newestFirst),
          message: removeFailed(connection.name),
        });
      }
    } finally {
      this.removing.delete(id);
    }
  }

  async add(app: OutsideApp): Promise<void> {
    const copied = await this.deps.clipboard.writeText(this.deps.mcp).then(() => true, () => false);
    this.store.setState({ copied: copied ? app.id : null });
    await this.deps.links.open(app.connector(this.deps.mcp)).catch(() => undefined);
  }

  async copy(): Promise<void> {
    if (await this.deps.clipboard.writeText(this.deps.mcp).then(() => true, () => false)) {
      this.store.setState({ copied: "address" });
    }
  }

  settle(): void {
    if (this.state.copied !== null) this.store.setState({ copied: null });
  }
}
