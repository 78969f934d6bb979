import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient, Class, Followup, LectureCard, LectureSummary } from "../../shared/api";
import { ApiError } from "../../shared/api";
import { classMeetingNow } from "./meeting";
import { buildSchedule, defaultDraft, draftOf, scheduleProblem, type ScheduleDraft } from "./schedule";
import { localZone } from "./zone";

// The home store of one signed-in account: the classes with the one selected, the add form, the
// schedule form, the class settings sheet, the to-dos and the last lectures, and the lectures of
// the selected class.
//
// Late answers are dropped by counters: loads (classes), home requests, lecture requests, and the
// per-field change numbers of the sheet, so answers arriving out of order never overwrite newer
// state.

export type Load = "loading" | "ready" | "unavailable";

export interface HomeState {
  status: Load;
  classes: Class[];
  selectedId: string | null;
  adding: boolean;
  draft: { name: string; schedule: ScheduleDraft };
  saving: boolean;
  addStatus: string | null;
  followups: { status: Load; items: Followup[]; pending: string[]; error: string | null; hasMore: boolean };
  latest: { status: Load; item: LectureCard | null; byClass: LectureCard[] };
  lectures: { classId: string | null; status: "idle" | Load; items: LectureSummary[] };
  scheduleEdit: null | { classId: string; draft: ScheduleDraft; saving: boolean; status: string | null };
  settings: null | { classId: string; status: string | null; deleting: boolean };
}

export type HomeApi = Pick<
  ApiClient,
  | "listClasses"
  | "addClass"
  | "putClassSchedule"
  | "putClassName"
  | "putClassLook"
  | "putClassMode"
  | "putClassTone"
  | "deleteClass"
  | "getHome"
  | "setFollowupCompleted"
  | "listClassLectures"
>;

export interface HomeDeps {
  api: HomeApi;
  clock: { now(): number };
  zone?: () => string;
  // A class's mode or tone changed from the sheet (a usage setting).
  onSetting?: (setting: "class_mode" | "class_tone", value: string) => void;
}

export const HOME_TEXTS = {
  addFailed: "Could not add it. Check the connection and try again.",
  scheduleFailed: "Could not save it. Try again.",
  changeFailed: "Could not keep that change. Check the connection.",
  stopFirst: "Stop the recording first.",
  deleteFailed: "Could not delete it. Check the connection.",
  todosFailed: "To-dos could not be loaded. Check your connection and try again.",
  tickFailed: "Could not save that change. Check your connection and try again.",
} as const;

type Field = "name" | "color" | "symbol" | "mode" | "tone";
type Values = Partial<Pick<Class, Field>>;

interface Slot {
  kept: { n: number; value: unknown };
  pending: Map<number, unknown>;
}

const emptyDraft = () => ({ name: "", schedule: defaultDraft() });

export function initialHome(): HomeState {
  return {
    status: "loading",
    classes: [],
    selectedId: null,
    adding: false,
    draft: emptyDraft(),
    saving: false,
    addStatus: null,
    followups: { status: "loading", items: [], pending: [], error: null, hasMore: false },
    latest: { status: "loading", item: null, byClass: [] },
    lectures: { classId: null, status: "idle", items: [] },
    scheduleEdit: null,
    settings: null,
  };
}

export class HomeModel {
  readonly store: StoreApi<HomeState> = createStore<HomeState>(initialHome);
  private readonly zone: () => string;
  private pickedId: string | null = null;
  private loads = 0;
  private mayCreate = true;
  private creating: Promise<Class[]> | null = null;
  private homeRequests = 0;
  private mutations = 0;
  private readonly saved = new Map<string, { revision: number; item: Followup }>();
  private lectureRequests = 0;
  private changes = 0;
  private readonly slots = new Map<string, Slot>();

  constructor(private readonly deps: HomeDeps) {
    this.zone = deps.zone ?? localZone;
  }

  private get s(): HomeState {
    return this.store.getState();
  }

  private set(patch: Partial<HomeState> | ((s: HomeState) => Partial<HomeState>)): void {
    this.store.setState(patch);
  }

  private find(id: string): Class | undefined {
    return this.s.classes.find((c) => c.id === id);
  }

  async load(): Promise<void> {
    const n = ++this.loads;
    const home = this.refreshHome();
    try {
      const classes = await this.readClasses();
      if (n !== this.loads) return await home;
      const selectedId = this.choose(classes);
      this.set({ status: "ready", classes, selectedId, adding: classes.length === 0 });
      void this.loadLectures(selectedId);
    } catch {
      if (n === this.loads) this.set({ status: "unavailable" });
    }
    await home;
  }

  // A new account gets one class to record into. Only the first list this model reads may make
  // it; a load that overlaps the making waits for it, and emptying the list later makes none.
  private async readClasses(): Promise<Class[]> {
    const listed = (await this.deps.api.listClasses()).classes;
    if (this.creating) {
      const made = await this.creating;
      return listed.length > 0 ? listed : made;
    }
    if (!this.mayCreate || listed.length > 0) {
      this.mayCreate = false;
      return listed;
    }
    this.mayCreate = false;
    const creating = this.deps.api
      .addClass({ name: "My class", venue: "room", schedule: null })
      .then((c) => [c], () => [] as Class[]);
    this.creating = creating;
    try {
      return await creating;
    } finally {
      if (this.creating === creating) this.creating = null;
    }
  }

  private choose(classes: Class[]): string | null {
    const has = (id: string | null) => id !== null && classes.some((c) => c.id === id);
    if (has(this.pickedId)) return this.pickedId;
    const now = classMeetingNow(classes, this.deps.clock.now());
    if (now) return now.id;
    if (has(this.s.selectedId)) return this.s.selectedId;
    return classes[0]?.id ?? null;
  }

  select(id: string): void {
    if (!this.find(id)) return;
    this.pickedId = id;
    this.set({ selectedId: id, adding: false, addStatus: null, scheduleEdit: null, settings: null });
    void this.loadLectures(id);
  }

  startAdding(): void {
    this.set({ adding: true, draft: emptyDraft(), addStatus: null });
  }

  cancelAdding(): void {
    if (this.s.classes.length > 0) this.set({ adding: false });
  }

  editDraft(patch: { name?: string; schedule?: Partial<ScheduleDraft> }): void {
    const draft = this.s.draft;
    this.set({
      draft: { name: patch.name ?? draft.name, schedule: { ...draft.schedule, ...patch.schedule } },
      addStatus: null,
    });
  }

  async saveClass(): Promise<void> {
    const { draft, saving } = this.s;
    const name = draft.name.trim();
    if (!name || saving || scheduleProblem(draft.schedule)) return;
    this.set({ saving: true, addStatus: null });
    try {
      const made = await this.deps.api.addClass({
        name,
        venue: "room",
        schedule: buildSchedule(draft.schedule, this.zone()),
      });
      this.loads++;
      this.pickedId = made.id;
      this.set((s) => ({
        saving: false,
        classes: [...s.classes, made],
        selectedId: made.id,
        adding: false,
        draft: emptyDraft(),
        status: "ready",
        lectures: { classId: made.id, status: "ready", items: [] },
      }));
    } catch {
      this.set({ saving: false, addStatus: HOME_TEXTS.addFailed });
    }
  }

  editSchedule(classId: string | null = this.s.selectedId): void {
    const cls = classId ? this.find(classId) : undefined;
    if (!cls) return;
    this.set({ scheduleEdit: { classId: cls.id, draft: draftOf(cls.schedule), saving: false, status: null } });
  }

  changeSchedule(patch: Partial<ScheduleDraft>): void {
    const edit = this.s.scheduleEdit;
    if (!edit) return;
    this.set({ scheduleEdit: { ...edit, draft: { ...edit.draft, ...patch }, status: null } });
  }

  async saveSchedule(): Promise<void> {
    const edit = this.s.scheduleEdit;
    if (!edit || edit.saving || scheduleProblem(edit.draft)) return;
    this.set({ scheduleEdit: { ...edit, saving: true, status: null } });
    try {
      const saved = await this.deps.api.putClassSchedule(edit.classId, buildSchedule(edit.draft, this.zone()));
      this.set((s) => ({ classes: s.classes.map((c) => (c.id === saved.id ? saved : c)), scheduleEdit: null }));
    } catch {
      const now = this.s.scheduleEdit;
      if (now) this.set({ scheduleEdit: { ...now, saving: false, status: HOME_TEXTS.scheduleFailed } });
    }
  }

  cancelSchedule(): void {
    if (!this.s.scheduleEdit?.saving) this.set({ scheduleEdit: null });
  }

  openSettings(classId: string): void {
    if (!this.find(classId)) return;
    this.set({ scheduleEdit: null, settings: { classId, status: null, deleting: false } });
  }

  closeSettings(): void {
    if (this.s.settings?.deleting || this.s.scheduleEdit?.saving) return;
    this.set({ settings: null, scheduleEdit: null });
  }

  renameClass(id: string, name: string): Promise<void> {
    const trimmed = name.trim();
    if (!trimmed) return Promise.resolve();
    return this.change(id, { name: trimmed }, () => this.deps.api.putClassName(id, trimmed));
  }

  setLook(id: string, look: { color: Class["color"]; symbol: Class["symbol"] }): Promise<void> {
    return this.change(id, look, () => this.deps.api.putClassLook(id, look.color, look.symbol));
  }

  setMode(id: string, mode: Class["mode"]): Promise<void> {
    if (this.find(id) && this.find(id)?.mode !== mode) this.deps.onSetting?.("class_mode", mode);
    return this.change(id, { mode }, () => this.deps.api.putClassMode(id, mode));
  }

  setTone(id: string, tone: Class["tone"]): Promise<void> {
    if (this.find(id) && this.find(id)?.tone !== tone) this.deps.onSetting?.("class_tone", tone);
    return this.change(id, { tone }, () => this.deps.api.putClassTone(id, tone));
  }

  // Shown at once; settled by the latest change of each field.
  private async change(id: string, values: Values, call: () => Promise<unknown>): Promise<void> {
    const cls = this.find(id);
    if (!cls) return;
    const fields = (Object.keys(values) as Field[]).filter((f) => cls[f] !== values[f]);
    if (fields.length === 0) return;
    const n = ++this.changes;
    for (const f of fields) {
      const key = `${id}\u0000${f}`;
      const slot = this.slots.get(key) ?? { kept: { n: 0, value: cls[f] }, pending: new Map() };
      slot.pending.set(n, values[f]);
      this.slots.set(key, slot);
    }
    this.patchClass(id, values);
    this.patchSettings(id, { status: null });
    let ok = true;
    try {
      await call();
    } catch {
      ok = false;
    }
    const back: Values = {};
    for (const f of fields) {
      const key = `${id}\u0000${f}`;
      const slot = this.slots.get(key)!;
      slot.pending.delete(n);
      if (ok && slot.kept.n < n) slot.kept = { n, value: values[f] };
      if (!ok) {
        let best = slot.kept;
        for (const [m, value] of slot.pending) if (m > best.n) best = { n: m, value };
        (back as Record<Field, unknown>)[f] = best.value;
      }
      if (slot.pending.size === 0) this.slots.delete(key);
    }
    if (ok) return;
    this.patchClass(id, back);
    this.patchSettings(id, { status: HOME_TEXTS.changeFailed });
  }

  private patchClass(id: string, values: Values): void {
    this.set((s) => ({ classes: s.classes.map((c) => (c.id === id ? { ...c, ...values } : c)) }));
  }

  private patchSettings(id: string, patch: Partial<NonNullable<HomeState["settings"]>>): void {
    const sheet = this.s.settings;
    if (sheet?.classId === id) this.set({ settings: { ...sheet, ...patch } });
  }

  async deleteClass(id: string): Promise<void> {
    if (this.s.settings?.deleting) return;
    this.patchSettings(id, { deleting: true, status: null });
    try {
      await this.deps.api.deleteClass(id);
    } catch (error) {
      const text = error instanceof ApiError && error.code === "recording" ? HOME_TEXTS.stopFirst : HOME_TEXTS.deleteFailed;
      this.patchSettings(id, { deleting: false, status: text });
      return;
    }
    const classes = this.s.classes.filter((c) => c.id !== id);
    const selectedId = this.s.selectedId === id ? (classes[0]?.id ?? null) : this.s.selectedId;
    this.set({ classes, selectedId, adding: classes.length === 0, settings: null, scheduleEdit: null });
    void this.refreshHome();
    void this.loadLectures(selectedId);
  }

  async refreshHome(): Promise<void> {
    const request = ++this.homeRequests;
    const noted = this.mutations;
    this.set((s) => ({
      followups: { ...s.followups, status: "loading" },
      latest: { ...s.latest, status: "loading" },
    }));
    try {
      const home = await this.deps.api.getHome();
      if (request !== this.homeRequests) return;
      for (const [id, saved] of this.saved) if (saved.revision <= noted) this.saved.delete(id);
      const items = home.followups.map((f) => {
        const saved = this.saved.get(f.id)?.item;
        return saved && saved.text === f.text && saved.anchor_ms === f.anchor_ms ? { ...f, completed: saved.completed } : f;
      });
      this.set((s) => ({
        followups: { ...s.followups, status: "ready", items, error: null, hasMore: home.followups_has_more },
        latest: { status: "ready", item: home.latest, byClass: home.latest_by_class },
      }));
    } catch {
      if (request !== this.homeRequests) return;
      this.set((s) => ({
        followups: { ...s.followups, status: "unavailable", error: HOME_TEXTS.todosFailed },
        latest: { ...s.latest, status: "unavailable" },
      }));
    }
  }

  async completeFollowup(item: Followup, completed: boolean): Promise<void> {
    if (this.s.followups.pending.includes(item.id)) return;
    this.set((s) => ({ followups: { ...s.followups, pending: [...s.followups.pending, item.id], error: null } }));
    let error: string | null = null;
    try {
      await this.deps.api.setFollowupCompleted(item.lecture_id, item.index, {
        completed,
        text: item.text,
        anchor_ms: item.anchor_ms,
      });
      const changed = { ...item, completed };
      this.saved.set(item.id, { revision: ++this.mutations, item: changed });
      this.set((s) => ({
        followups: {
          ...s.followups,
          items: s.followups.items.map((f) =>
            f.id === item.id && f.text === item.text && f.anchor_ms === item.anchor_ms ? { ...f, completed } : f,
          ),
        },
      }));
    } catch {
      error = HOME_TEXTS.tickFailed;
    }
    this.set((s) => ({
      followups: {
        ...s.followups,
        pending: s.followups.pending.filter((p) => p !== item.id),
        error: error ?? s.followups.error,
      },
    }));
  }

  async loadLectures(classId: string | null): Promise<void> {
    const request = ++this.lectureRequests;
    if (!classId) {
      this.set({ lectures: { classId: null, status: "idle", items: [] } });
      return;
    }
    const before = this.s.lectures;
    const kept = before.classId === classId ? before.items : [];
    this.set({ lectures: { classId, status: "loading", items: kept } });
    try {
      const { lectures } = await this.deps.api.listClassLectures(classId);
      if (request !== this.lectureRequests || this.s.selectedId !== classId) return;
      this.set({ lectures: { classId, status: "ready", items: lectures } });
    } catch {
      if (request !== this.lectureRequests || this.s.selectedId !== classId) return;
      this.set((s) => ({ lectures: { classId, status: "unavailable", items: s.lectures.items } }));
    }
  }
}
