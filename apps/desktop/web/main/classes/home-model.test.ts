import { describe, expect, it, vi } from "vitest";
import { ApiError, type Class, type Followup, type Home } from "../../shared/api";
import { HOME_TEXTS, HomeModel, type HomeApi } from "./home-model";
import { SearchModel } from "./search-model";

const cls = (id: string, patch: Partial<Class> = {}): Class => ({
  id,
  name: id.toUpperCase(),
  venue: "room",
  schedule: null,
  color: "blue",
  symbol: "math",
  mode: "lecture",
  tone: "natural",
  ...patch,
});

const todo = (id: string, patch: Partial<Followup> = {}): Followup => ({
  id,
  lecture_id: "l1",
  class_id: "a",
  date: "2026-03-02",
  index: Number(id),
  text: `to-do ${id}`,
  anchor_ms: 1000,
  completed: false,
  ...patch,
});

const home = (followups: Followup[] = []): Home => ({
  followups,
  followups_has_more: false,
  latest: null,
  latest_by_class: [],
});

interface Gate<T> {
  promise: Promise<T>;
  open(v: T): void;
  fail(e?: unknown): void;
}
function gate<T>(): Gate<T> {
  let open!: (v: T) => void;
  let fail!: (e?: unknown) => void;
  const promise = new Promise<T>((a, b) => ((open = a), (fail = b)));
  return { promise, open, fail };
}

// A service that keeps classes and answers at once unless a test holds a call back.
function service(initial: Class[] = []) {
  const classes = [...initial];
  const api = {
    listClasses: vi.fn(async () => ({ classes: [...classes] })),
    addClass: vi.fn(async (c: { name: string; schedule?: Class["schedule"] }) => {
      const made = cls(`c${classes.length + 1}`, { name: c.name, schedule: c.schedule ?? null });
      classes.push(made);
      return made;
    }),
    putClassSchedule: vi.fn(async (id: string, schedule: Class["schedule"]) => ({ ...cls(id), schedule })),
    putClassName: vi.fn(async (id: string) => cls(id)),
    putClassLook: vi.fn(async (id: string) => cls(id)),
    putClassMode: vi.fn(async (id: string) => cls(id)),
    putClassTone: vi.fn(async (id: string) => cls(id)),
    deleteClass: vi.fn(async (id: string) => {
      classes.splice(classes.findIndex((c) => c.id === id), 1);
    }),
    getHome: vi.fn(async () => home()),
    setFollowupCompleted: vi.fn(async () => undefined),
    listClassLectures: vi.fn(async () => ({ lectures: [] })),
  };
  return { api, classes, asApi: api as unknown as HomeApi };
}

const model = (s: ReturnType<typeof service>, now = Date.parse("2026-03-02T12:00:00Z")) =>
  new HomeModel({ api: s.asApi, clock: { now: () => now }, zone: () => "Europe/Berlin" });

describe("loading the classes", () => {
  it("makes one class for a new account, even loaded twice at once, and none after all are deleted", async () => {
    const s = service();
    const m = model(s);
    await Promise.all([m.load(), m.load()]);
    expect(s.api.addClass).toHaveBeenCalledTimes(1);
    expect(s.api.addClass).toHaveBeenCalledWith({ name: "My class", venue: "room", schedule: null });
    expect(m.store.getState()).toMatchObject({ status: "ready", classes: [{ name: "My class" }], adding: false });
    await m.deleteClass("c1");
    await m.load();
    expect(s.api.addClass).toHaveBeenCalledTimes(1);
    expect(m.store.getState()).toMatchObject({ classes: [], selectedId: null, adding: true });
  });

  it("makes none when the first list has classes", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    await m.load();
    await m.deleteClass("a");
    await m.load();
    expect(s.api.addClass).not.toHaveBeenCalled();
  });

  it("chooses the student's pick, else the class meeting now, else the previous, else the first", async () => {
    const monday = { days: ["mon" as const], start: "12:30", end: "14:00", time_zone: "Europe/Berlin", semester_start: null, semester_end: null };
    const s = service([cls("a"), cls("b"), cls("now", { schedule: monday })]);
    const m = model(s);
    await m.load();
    expect(m.store.getState().selectedId).toBe("now");
    m.select("b");
    await m.load();
    expect(m.store.getState().selectedId).toBe("b");
    s.classes.splice(1, 1);
    await m.load();
    expect(m.store.getState().selectedId).toBe("now");
    s.classes.splice(1, 1);
    await m.load();
    expect(m.store.getState().selectedId).toBe("a");
  });

  it("keeps what it has when a later load fails", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    await m.load();
    s.api.listClasses.mockRejectedValueOnce(new TypeError("fetch failed"));
    await m.load();
    expect(m.store.getState()).toMatchObject({ status: "unavailable", classes: [{ id: "a" }] });
  });
});

describe("adding a class", () => {
  it("refuses an empty name or a broken schedule, and says when the service fails", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    await m.load();
    m.startAdding();
    m.editDraft({ name: "   " });
    await m.saveClass();
    m.editDraft({ name: " Linear Algebra ", schedule: { days: ["tue"], start: "10:00", end: "10:00" } });
    await m.saveClass();
    expect(s.api.addClass).not.toHaveBeenCalled();
    m.editDraft({ schedule: { end: "11:30" } });
    s.api.addClass.mockRejectedValueOnce(new TypeError("fetch failed"));
    await m.saveClass();
    expect(m.store.getState()).toMatchObject({ saving: false, addStatus: HOME_TEXTS.addFailed, adding: true });
    await m.saveClass();
    expect(s.api.addClass).toHaveBeenLastCalledWith({
      name: "Linear Algebra",
      venue: "room",
      schedule: { days: ["tue"], start: "10:00", end: "11:30", time_zone: "Europe/Berlin", semester_start: null, semester_end: null },
    });
    expect(m.store.getState()).toMatchObject({ adding: false, selectedId: "c2", lectures: { classId: "c2", status: "ready" } });
  });
});

describe("sheet changes", () => {
  it.each([
    ["the first fails after the second was sent", [false, true], "B"],
    ["the second fails, the first went through", [true, false], "A"],
    ["both fail", [false, false], "OLD"],
  ])("renaming to A then B when %s shows %s", async (_name, outcome, shown) => {
    const s = service([cls("a", { name: "OLD" })]);
    const m = model(s);
    await m.load();
    m.openSettings("a");
    const gates = [gate<Class>(), gate<Class>()];
    s.api.putClassName.mockImplementationOnce(() => gates[0]!.promise).mockImplementationOnce(() => gates[1]!.promise);
    const first = m.renameClass("a", "A");
    const second = m.renameClass("a", " B ");
    expect(m.store.getState().classes[0]!.name).toBe("B");
    // The second settles first when the first fails late, and the other way round.
    const order = outcome[0] ? [0, 1] : [1, 0];
    for (const i of order) outcome[i] ? gates[i]!.open(cls("a")) : gates[i]!.fail(new TypeError("fetch failed"));
    await Promise.all([first, second]);
    expect(m.store.getState().classes[0]!.name).toBe(shown);
    const failed = outcome.includes(false);
    expect(m.store.getState().settings?.status ?? null).toBe(failed ? HOME_TEXTS.changeFailed : null);
  });

  it("does nothing for an unchanged value and reports a new mode", async () => {
    const s = service([cls("a")]);
    const onSetting = vi.fn();
    const m = new HomeModel({ api: s.asApi, clock: { now: () => 0 }, onSetting });
    await m.load();
    await m.setMode("a", "lecture");
    await m.setLook("a", { color: "blue", symbol: "math" });
    await m.renameClass("a", " A ");
    expect(s.api.putClassMode).not.toHaveBeenCalled();
    expect(s.api.putClassLook).not.toHaveBeenCalled();
    expect(s.api.putClassName).not.toHaveBeenCalled();
    await m.setMode("a", "discussion");
    await m.setTone("a", "casual");
    expect(onSetting.mock.calls).toEqual([["class_mode", "discussion"], ["class_tone", "casual"]]);
  });

  it.each([
    [new ApiError(409, "/classes/a", "recording"), HOME_TEXTS.stopFirst],
    [new ApiError(500, "/classes/a", null), HOME_TEXTS.deleteFailed],
    [new TypeError("fetch failed"), HOME_TEXTS.deleteFailed],
  ])("a failed delete (%s) keeps the class and says %s", async (error, text) => {
    const s = service([cls("a"), cls("b")]);
    const m = model(s);
    await m.load();
    m.openSettings("a");
    s.api.deleteClass.mockRejectedValueOnce(error);
    await m.deleteClass("a");
    expect(m.store.getState()).toMatchObject({ classes: [{ id: "a" }, { id: "b" }], settings: { status: text, deleting: false } });
  });
});

describe("schedules", () => {
  it("saves a schedule in the computer's zone, and keeps the form open when that fails", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    await m.load();
    m.editSchedule();
    m.changeSchedule({ days: ["wed", "mon"] });
    s.api.putClassSchedule.mockRejectedValueOnce(new TypeError("fetch failed"));
    await m.saveSchedule();
    expect(m.store.getState().scheduleEdit).toMatchObject({ saving: false, status: "Could not save it. Try again." });
    await m.saveSchedule();
    expect(s.api.putClassSchedule).toHaveBeenLastCalledWith("a", expect.objectContaining({ days: ["mon", "wed"], time_zone: "Europe/Berlin" }));
    expect(m.store.getState()).toMatchObject({ scheduleEdit: null, classes: [{ schedule: { days: ["mon", "wed"] } }] });
  });
});

describe("to-dos", () => {
  it("keeps a saved tick over a home read that began before it", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    s.api.getHome.mockResolvedValueOnce(home([todo("1"), todo("2")]));
    await m.load();
    const stale = gate<Home>();
    s.api.getHome.mockImplementationOnce(() => stale.promise);
    const refreshing = m.refreshHome();
    await m.completeFollowup(todo("1"), true);
    stale.open(home([todo("1"), todo("2")]));
    await refreshing;
    expect(m.store.getState().followups.items.map((f) => f.completed)).toEqual([true, false]);
    // A read that began after the tick is the service's word.
    s.api.getHome.mockResolvedValueOnce(home([todo("1"), todo("2")]));
    await m.refreshHome();
    expect(m.store.getState().followups.items.map((f) => f.completed)).toEqual([false, false]);
  });

  it("keeps the service's to-do when its text changed meanwhile, and shows a failed tick", async () => {
    const s = service([cls("a")]);
    const m = model(s);
    s.api.getHome.mockResolvedValueOnce(home([todo("1")]));
    await m.load();
    const stale = gate<Home>();
    s.api.getHome.mockImplementationOnce(() => stale.promise);
    const refreshing = m.refreshHome();
    await m.completeFollowup(todo("1"), true);
    stale.open(home([todo("1", { text: "rewritten" })]));
    await refreshing;
    expect(m.store.getState().followups.items[0]).toMatchObject({ text: "rewritten", completed: false });
    s.api.setFollowupCompleted.mockRejectedValueOnce(new TypeError("fetch failed"));
    await m.completeFollowup(todo("1", { text: "rewritten" }), true);
    expect(m.store.getState().followups).toMatchObject({ error: HOME_TEXTS.tickFailed, pending: [] });
  });
});

describe("lectures and search", () => {
  it("applies only the newest lecture list of the class still selected", async () => {
    const s = service([cls("a"), cls("b")]);
    const m = model(s);
    await m.load();
    const slow = gate<{ lectures: never[] }>();
    s.api.listClassLectures.mockImplementationOnce(() => slow.promise);
    m.select("a");
    m.select("b");
    slow.open({ lectures: [] });
    await vi.waitFor(() => expect(m.store.getState().lectures).toMatchObject({ classId: "b", status: "ready" }));
  });

  it("applies only the newest search", async () => {
    const gates = [gate<{ hits: { lecture_id: string; start_ms: number; text: string }[] }>(), gate<{ hits: { lecture_id: string; start_ms: number; text: string }[] }>()];
    let call = 0;
    const search = new SearchModel({ searchClass: () => gates[call++]!.promise });
    search.open("a");
    search.setQuery(" eigen ");
    const first = search.search();
    search.setQuery("det");
    const second = search.search();
    gates[1]!.open({ hits: [{ lecture_id: "l", start_ms: 0, text: "determinant" }] });
    gates[0]!.open({ hits: [] });
    await Promise.all([first, second]);
    expect(search.store.getState()).toMatchObject({ status: "ready", searched: "det", hits: [{ text: "determinant" }] });
  });
});
