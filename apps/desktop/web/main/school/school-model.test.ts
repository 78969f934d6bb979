import { describe, expect, it, vi } from "vitest";
import type { Class, LmsCourse, LmsStatus } from "../../shared/api";
import { DeepLinks } from "../signin/testing";
import { SCHOOL_TEXTS, SchoolModel, canvasLink, syncText, type SchoolApi } from "./school-model";

const course = (n: number, patch: Partial<LmsCourse> = {}): LmsCourse => ({
  lms_id: `k${n}`,
  name: `Course ${n}`,
  suggested_name: `Class ${n}`,
  code: null,
  term: null,
  teachers: [],
  schedule: null,
  current: true,
  also: [],
  class_id: null,
  match_class_id: null,
  upcoming: 0,
  items: 0,
  ...patch,
});

const status = (courses: LmsCourse[], patch: Partial<LmsStatus> = {}): LmsStatus => ({
  paired: true,
  lms: "canvas",
  origin: "https://school.instructure.test",
  last_sync_at: null,
  courses,
  ...patch,
});

const made = (id: string): Class => ({
  id, name: id, venue: "room", schedule: null, color: "blue", symbol: "math", mode: "lecture", tone: "natural",
});

function setup(first: LmsStatus = status([], { paired: false, lms: null })) {
  let current = first;
  const api = {
    getLms: vi.fn(async () => current),
    pairLms: vi.fn(async () => ({ url: "https://pair.test/p", expires_at: "2026-03-02T12:00:00Z" })),
    importLms: vi.fn(async (q: { courses: { lms_id: string }[] }) => ({ classes: q.courses.map((c) => made(c.lms_id)) })),
    updateLms: vi.fn(async () => ({ url: "https://pair.test/u", status: current })),
    disconnectLms: vi.fn(async () => undefined),
  };
  const links = new DeepLinks();
  const backs = new Set<() => void>();
  const opened: string[] = [];
  const imported = vi.fn();
  const m = new SchoolModel({
    api: api as unknown as SchoolApi,
    links: { open: async (u) => void opened.push(u) },
    deepLinks: links,
    comeBack: (h) => (backs.add(h), () => backs.delete(h)),
    onImported: imported,
  });
  return {
    m, api, links, opened, imported, backs,
    set: (s: LmsStatus) => (current = s),
    comeBack: () => [...backs].forEach((h) => h()),
    state: () => m.store.getState(),
  };
}

describe("pairing", () => {
  it("opens the pairing page, waits, and shows the courses after the done link", async () => {
    const t = setup();
    t.m.open();
    await t.m.refresh();
    expect(t.state().phase).toBe("idle");
    await t.m.connect();
    expect(t.opened).toEqual(["https://pair.test/p"]);
    expect(t.state().phase).toBe("waiting");
    t.set(status([course(1), course(2, { current: false }), course(3, { class_id: "c3" })]));
    t.links.emit("VELMORA://Canvas/Done/?from=extension");
    await vi.waitFor(() => expect(t.state().phase).toBe("found"));
    expect(t.state().picked).toEqual(["k1"]);
    t.m.toggle("k3");
    t.m.toggle("k2");
    expect(t.state().picked).toEqual(["k1", "k2"]);
  });

  it("picks nothing when no course is suggested or current, and prefers suggested", async () => {
    const t = setup(status([course(1, { current: false }), course(2, { current: true, suggested: false }), course(3, { current: false, suggested: true })]));
    t.m.open();
    await t.m.refresh();
    expect(t.state().picked).toEqual(["k3"]);
  });

  it("hears the done link only while a view shows, and skip runs the view's skip", async () => {
    const t = setup(status([], { paired: true }));
    const skip = vi.fn();
    t.m.open(skip);
    await t.m.refresh();
    expect(t.state().phase).toBe("waiting");
    t.links.emit("velmora://canvas/skip#x");
    expect(skip).toHaveBeenCalledTimes(1);
    t.m.close();
    t.api.getLms.mockClear();
    t.links.emit("velmora://canvas/done");
    t.comeBack();
    expect(t.api.getLms).not.toHaveBeenCalled();
  });

  it("goes back with the connect text when the page cannot be had", async () => {
    const t = setup();
    t.api.pairLms.mockRejectedValueOnce(new TypeError("fetch failed"));
    t.m.open();
    await t.m.connect();
    expect(t.state()).toMatchObject({ phase: "idle", problem: SCHOOL_TEXTS.connectFailed });
  });

  it("blames the browser, not the connection, when the page came but would not open", async () => {
    const t = setup();
    const m = new SchoolModel({ api: t.api as unknown as SchoolApi, links: { open: () => Promise.reject(new Error("no browser")) }, deepLinks: t.links, comeBack: () => () => undefined });
    m.open();
    await m.connect();
    expect(m.store.getState()).toMatchObject({ phase: "idle", problem: "Could not open the page in your browser. Try again." });
  });

  it.each([
    ["velmora://canvas/done", "done"],
    ["velmora://CANVAS/SKIP/", "skip"],
    ["velmora://canvas/done?x=1", "done"],
    ["velmora://canvas/donex", null],
    ["velmora://canvas/done/more", null],
    ["velmora://auth/callback", null],
  ])("reads %s as %s", (link, what) => {
    expect(canvasLink(link)).toBe(what);
  });
});

describe("importing", () => {
  it("sends 45 picks in batches of 20, 20 and 5, one after another", async () => {
    const courses = Array.from({ length: 45 }, (_, i) => course(i + 1, { match_class_id: i === 0 ? "mine" : null }));
    const t = setup(status(courses));
    t.m.open();
    await t.m.refresh();
    await t.m.importPicked();
    expect(t.api.importLms.mock.calls.map(([q]) => q.courses.length)).toEqual([20, 20, 5]);
    expect(t.api.importLms.mock.calls[0]![0].courses[0]).toEqual({ lms_id: "k1", name: "Class 1", venue: "room", class_id: "mine" });
    expect(t.state()).toMatchObject({ phase: "done", added: 45 });
    expect(t.imported.mock.calls[0]![0]).toHaveLength(45);
  });

  it("shows the failure and the first batch as added when the second fails", async () => {
    const courses = Array.from({ length: 30 }, (_, i) => course(i + 1));
    const t = setup(status(courses));
    t.m.open();
    await t.m.refresh();
    t.api.importLms.mockImplementationOnce(async (q) => {
      t.set(status(courses.map((c, i) => (i < 20 ? { ...c, class_id: `c${i}` } : c))));
      return { classes: q.courses.map((c) => made(c.lms_id)) };
    });
    t.api.importLms.mockRejectedValueOnce(new TypeError("fetch failed"));
    await t.m.importPicked();
    expect(t.state()).toMatchObject({ phase: "found", problem: SCHOOL_TEXTS.importFailed });
    expect(t.state().lms!.courses.filter((c) => c.class_id).length).toBe(20);
    expect(t.state().picked).toHaveLength(10);
    expect(t.imported).not.toHaveBeenCalled();
  });

  it("leaves the reset model alone when an import ends after a disconnect", async () => {
    const t = setup(status([course(1)]));
    t.m.open();
    await t.m.refresh();
    let finish = () => undefined as void;
    t.api.importLms.mockImplementationOnce(() => new Promise((r) => (finish = () => r({ classes: [made("k1")] }))));
    const importing = t.m.importPicked();
    await t.m.disconnect();
    finish();
    await importing;
    expect(t.state()).toMatchObject({ phase: "idle", lms: null, added: 0 });
    expect(t.imported).not.toHaveBeenCalled();
  });
});

describe("updating", () => {
  it("opens the update page and refreshes on every return until the sync time moves", async () => {
    const t = setup(status([course(1)], { last_sync_at: "2026-03-02T10:00:00Z" }));
    t.m.open();
    await t.m.refresh();
    await t.m.update();
    expect(t.opened).toEqual(["https://pair.test/u"]);
    t.comeBack();
    await t.m.refresh();
    expect(t.api.getLms).toHaveBeenCalledTimes(2);
    t.set(status([course(1)], { last_sync_at: "2026-03-02T11:00:00Z" }));
    t.comeBack();
    await t.m.refresh();
    t.comeBack();
    expect(t.api.getLms).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["2026-03-02T11:59:30Z", "Synced just now"],
    ["2026-03-02T11:15:00Z", "Synced 45 min ago"],
    ["garbage", "Synced"],
    [null, "Synced"],
  ])("last synced %s reads %s", (at, text) => {
    expect(syncText(at, Date.parse("2026-03-02T12:00:00Z"), (d) => d)).toBe(text);
  });
});
