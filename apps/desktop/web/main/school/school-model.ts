import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, Class, LmsCourse, LmsStatus } from "../../shared/api";

// The school import: pairing through the browser, the courses found, and their import as classes
// in batches. One model serves the setup flow, the add-class offer and the settings' School tab.
//
// A disconnect raises the generation, so that refreshes already under way do nothing.

export type SchoolPhase = "idle" | "opening" | "waiting" | "found" | "importing" | "done";

export interface SchoolState {
  phase: SchoolPhase;
  lms: LmsStatus | null;
  picked: string[];
  added: number;
  problem: string | null;
  updating: boolean;
}

export const SCHOOL_TEXTS = {
  connectFailed: "Could not open the page. Check the connection and try again.",
  // The service gave the page but the browser would not open it: the connection is not to blame.
  browserFailed: "Could not open the page in your browser. Try again.",
  importFailed: "Could not add them. Check the connection and try again.",
  updateFailed: "Could not update. Check the connection and try again.",
  disconnectFailed: "Could not disconnect. Try again.",
} as const;

export type SchoolApi = Pick<ApiClient, "getLms" | "pairLms" | "importLms" | "updateLms" | "disconnectLms">;

type Off = () => void;

export interface SchoolDeps {
  api: SchoolApi;
  links: { open(url: string): Promise<void> };
  deepLinks: { onOpen(handler: (link: string) => void): Off };
  // The student came back to the program: the window gained the focus or the page became visible.
  comeBack: (handler: () => void) => Off;
  onImported?: (classes: Class[]) => void;
}

const BATCH = 20;

const initial = (): SchoolState => ({ phase: "idle", lms: null, picked: [], added: 0, problem: null, updating: false });

export const lmsName = (lms: LmsStatus["lms"] | undefined) =>
  lms === "canvas" ? "Canvas" : lms === "blackboard" ? "Blackboard" : "Canvas or Blackboard";

export const isAdded = (course: LmsCourse) => course.class_id !== null;

// "velmora://canvas/<what>", in any letter case, with an optional "/", query or fragment.
export function canvasLink(link: string): "done" | "skip" | null {
  const m = /^velmora:\/\/canvas\/(done|skip)\/?(?:[?#].*)?$/is.exec(link);
  return m ? (m[1]!.toLowerCase() as "done" | "skip") : null;
}

export const viewKind = (phase: SchoolPhase) =>
  phase === "found" || phase === "importing" || phase === "done" ? "found" : "connect";

export class SchoolModel {
  readonly store: StoreApi<SchoolState> = createStore<SchoolState>(initial);
  private onScreen = false;
  private linkOpen = false;
  private updateSince: string | null = null;
  private generation = 0;
  private skip: (() => void) | null = null;
  private refreshing: Promise<void> | null = null;
  private stopLinks: Off | null = null;
  private stopComeBack: Off | null = null;

  constructor(private readonly deps: SchoolDeps) {}

  private get s(): SchoolState {
    return this.store.getState();
  }

  open(skip?: () => void): void {
    this.onScreen = true;
    this.skip = skip ?? null;
    this.listen();
    void this.refresh();
  }

  close(): void {
    this.onScreen = false;
    this.skip = null;
    this.listen();
  }

  refresh(): Promise<void> {
    if (this.refreshing) return this.refreshing;
    const generation = this.generation;
    this.refreshing = this.deps.api
      .getLms()
      .then(
        (status) => {
          if (generation === this.generation) this.apply(status);
        },
        () => undefined,
      )
      .finally(() => {
        this.refreshing = null;
      });
    return this.refreshing;
  }

  async connect(): Promise<void> {
    const before = this.s.phase;
    if (before === "opening" || before === "importing") return;
    this.store.setState({ phase: "opening", problem: null });
    this.listen();
    let problem: string = SCHOOL_TEXTS.connectFailed;
    try {
      const pairing = await this.deps.api.pairLms();
      problem = SCHOOL_TEXTS.browserFailed;
      await this.deps.links.open(pairing.url);
    } catch {
      this.store.setState({ phase: before, problem });
      this.listen();
      return;
    }
    this.linkOpen = true;
    this.store.setState({ phase: "waiting" });
    this.listen();
  }

  toggle(lmsId: string): void {
    const { phase, lms, picked } = this.s;
    if (phase !== "found" || !lms) return;
    const course = lms.courses.find((c) => c.lms_id === lmsId);
    if (!course || isAdded(course)) return;
    const next = picked.includes(lmsId) ? picked.filter((p) => p !== lmsId) : [...picked, lmsId];
    this.store.setState({ picked: next, problem: null });
  }

  async importPicked(): Promise<void> {
    const { phase, lms, picked } = this.s;
    if (phase !== "found" || !lms) return;
    const courses = lms.courses
      .filter((c) => picked.includes(c.lms_id) && !isAdded(c))
      .map((c) => ({ lms_id: c.lms_id, name: c.suggested_name, venue: "room" as const, class_id: c.match_class_id }));
    if (courses.length === 0) return;
    const generation = this.generation;
    this.store.setState({ phase: "importing", problem: null });
    const classes: Class[] = [];
    for (let i = 0; i < courses.length; i += BATCH) {
      try {
        classes.push(...(await this.deps.api.importLms({ courses: courses.slice(i, i + BATCH) })).classes);
      } catch {
        if (generation !== this.generation) return;
        this.store.setState({ phase: "found", problem: SCHOOL_TEXTS.importFailed });
        if (classes.length > 0) await this.refresh();
        return;
      }
      if (generation !== this.generation) return;
    }
    this.store.setState({ phase: "done", added: classes.length });
    this.deps.onImported?.(classes);
  }

  async update(): Promise<void> {
    if (this.s.updating) return;
    this.store.setState({ updating: true, problem: null });
    const generation = this.generation;
    try {
      const { url, status } = await this.deps.api.updateLms();
      if (generation !== this.generation) return;
      if (status.paired) {
        await this.deps.links.open(url);
        this.updateSince = status.last_sync_at ?? "";
      }
      this.store.setState({ updating: false });
      this.apply(status);
    } catch {
      if (generation === this.generation) this.store.setState({ updating: false, problem: SCHOOL_TEXTS.updateFailed });
    }
  }

  async disconnect(): Promise<void> {
    try {
      await this.deps.api.disconnectLms();
    } catch {
      this.store.setState({ problem: SCHOOL_TEXTS.disconnectFailed });
      return;
    }
    this.generation++;
    this.linkOpen = false;
    this.updateSince = null;
    this.store.setState(initial());
    this.listen();
  }

  private apply(status: LmsStatus): void {
    const { phase, picked } = this.s;
    if (phase === "opening" || phase === "importing") {
      this.store.setState({ lms: status });
      return;
    }
    const next: SchoolPhase =
      status.courses.length > 0 ? "found" : status.paired || this.linkOpen ? "waiting" : "idle";
    const offered = (c: LmsCourse) => !isAdded(c);
    const kept =
      next === "found" && phase === "found"
        ? status.courses.filter((c) => offered(c) && picked.includes(c.lms_id)).map((c) => c.lms_id)
        : status.courses.filter((c) => offered(c) && (c.suggested ?? c.current)).map((c) => c.lms_id);
    if (this.updateSince !== null && (status.last_sync_at ?? "") !== this.updateSince) this.updateSince = null;
    this.store.setState({ phase: next, picked: kept, lms: status });
    this.listen();
  }

  // Deep links are heard while a view shows and the pairing is under way or its courses show;
  // "come back" signals while the browser side works or an update is not over.
  private listen(): void {
    const phase = this.s.phase;
    const links = this.onScreen && (phase === "opening" || phase === "waiting" || phase === "found");
    if (links && !this.stopLinks) {
      this.stopLinks = this.deps.deepLinks.onOpen((link) => {
        const what = canvasLink(link);
        if (what === "done") void this.refresh();
        if (what === "skip") this.skip?.();
      });
    } else if (!links && this.stopLinks) {
      this.stopLinks();
      this.stopLinks = null;
    }
    const back = this.onScreen && (phase === "waiting" || this.updateSince !== null);
    if (back && !this.stopComeBack) this.stopComeBack = this.deps.comeBack(() => void this.refresh());
    else if (!back && this.stopComeBack) {
      this.stopComeBack();
      this.stopComeBack = null;
    }
  }
}

// "Synced …" of the School tab.
export function syncText(lastSync: string | null, now: number, dayLabel: (text: string, now: number) => string): string {
  const at = lastSync ? Date.parse(lastSync) : Number.NaN;
  if (Number.isNaN(at)) return "Synced";
  const ago = now - at;
  if (ago < 60_000) return "Synced just now";
  if (ago < 3_600_000) return `Synced ${Math.floor(ago / 60_000)} min ago`;
  const today = new Date(now);
  const then = new Date(at);
  const sameDay = then.toDateString() === today.toDateString();
  if (sameDay) return `Synced ${Math.floor(ago / 3_600_000)} h ago`;
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (then.toDateString() === yesterday.toDateString()) return "Synced yesterday";
  return `Synced ${dayLabel(lastSync!, now)}`;
}
