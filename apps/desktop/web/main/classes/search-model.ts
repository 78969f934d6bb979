import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, SearchHits } from "../../shared/api";

// The search of one class. Every operation invalidates answers still in flight.

export interface SearchState {
  classId: string | null;
  open: boolean;
  query: string;
  searched: string;
  status: "idle" | "loading" | "ready" | "unavailable";
  hits: SearchHits["hits"];
}

const closed = (): SearchState => ({ classId: null, open: false, query: "", searched: "", status: "idle", hits: [] });

export class SearchModel {
  readonly store: StoreApi<SearchState> = createStore<SearchState>(closed);
  private request = 0;

  constructor(private readonly api: Pick<ApiClient, "searchClass">) {}

  open(classId: string): void {
    this.request++;
    this.store.setState({ ...closed(), classId, open: true });
  }

  setQuery(text: string): void {
    this.request++;
    this.store.setState({ query: text, hits: [], status: "idle" });
  }

  async search(): Promise<void> {
    const { classId, query } = this.store.getState();
    const q = query.trim();
    if (!classId || !q) return;
    const request = ++this.request;
    this.store.setState({ status: "loading", searched: q });
    try {
      const { hits } = await this.api.searchClass(classId, q);
      if (request === this.request) this.store.setState({ status: "ready", hits });
    } catch {
      if (request === this.request) this.store.setState({ status: "unavailable" });
    }
  }

  close(): void {
    this.request++;
    this.store.setState(closed());
  }
}
