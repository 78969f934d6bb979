import { describe, expect, it } from "vitest";
import { settle } from "../../shared/clock";
import { LectureModel } from "../../shared/lecture/model";
import { FakeCapture } from "../../shared/lecture/testing";
import { LiveSlides } from "./live";
import { PICKER_TEXTS, SlidesPicker } from "./picker";
import { DeferredSlidesApi, deck } from "./testing";
import { FakeClock } from "../../shared/clock";

const decks = ["a", "b", "c", "d", "e", "f", "g", "h", "i"].map((id) => deck(id));
const guessing = (id: string | null) => ({ guess: id ? { deck_id: id, why: ["date" as const] } : null, decks });

async function rig() {
  const api = new DeferredSlidesApi();
  const picker = new SlidesPicker({ api, addFile: api.addFile });
  const answer = async (id: string | null, i = api.loads.length - 1) => {
    api.loads[i]!.resolve(guessing(id));
    await settle();
  };
  return { api, picker, answer };
}

describe("the slides picker", () => {
  it("ticks the guess, keeps at most eight ticks in ticking order, and ignores the ninth", async () => {
    const { picker, answer } = await rig();
    picker.load("c1");
    await answer("b");
    expect(picker.state).toMatchObject({ status: "ready", picked: ["b"], changed: false });
    for (const d of decks) picker.toggle(d.id);
    expect(picker.state.picked).toEqual(["a", "c", "d", "e", "f", "g", "h", "i"].slice(0, 8));
    expect(picker.state.picked).not.toContain("b");
    picker.toggle("b");
    expect(picker.state.picked).toHaveLength(8);
    expect(picker.state.picked).not.toContain("b");
  });

  it("counts only the newest load's answer, and says so when the load fails", async () => {
    const { api, picker, answer } = await rig();
    picker.load("c1");
    picker.load("c1");
    await answer("b", 1);
    await answer("a", 0);
    expect(picker.state.picked).toEqual(["b"]);
    picker.load("c2");
    expect(picker.state).toMatchObject({ classId: "c2", status: "loading", picked: [], decks: [] });
    api.loads[2]!.reject(new Error("offline"));
    await settle();
    expect(picker.state.status).toBe("unavailable");
  });

  it.each([
    ["keeps the student's ticks when the same guess answers again", "b", ["b", "c"]],
    ["resets them to a new guess the ticks were not based on", "d", ["d"]],
  ])("%s", async (_, second, ticks) => {
    const { picker, answer } = await rig();
    picker.load("c1");
    await answer("b");
    picker.toggle("c");
    picker.load("c1");
    await answer(second);
    expect(picker.state.picked).toEqual(ticks);
  });

  it("sends the ticks with a start only when the student changed them away from the guess alone", async () => {
    const { picker, answer } = await rig();
    picker.load("c1");
    await answer("b");
    expect(picker.startPick("c1")).toBeUndefined();
    picker.toggle("c");
    expect(picker.startPick("c2")).toBeUndefined();
    expect(picker.startPick("c1")).toEqual(["b", "c"]);
    picker.toggle("c");
    expect(picker.startPick("c1")).toBeUndefined();
    // After a start with them, the next load takes the service's guess again.
    picker.startedWith("c1");
    picker.load("c1");
    await answer("b");
    expect(picker.state).toMatchObject({ picked: ["b"], changed: false });
  });

  it("keeps the ticks of a failed start for the next try", async () => {
    const { picker, answer } = await rig();
    picker.load("c1");
    await answer("b");
    picker.toggle("c");
    expect(picker.startPick("c1")).toEqual(["b", "c"]);
    picker.load("c1");
    await answer("b");
    expect(picker.state.picked).toEqual(["b", "c"]);
  });

  it("reports a lecture's new ticks on closing, in order, and nothing when they are the same", async () => {
    const { picker, answer } = await rig();
    const sent: string[][] = [];
    const forLecture = { picked: ["a", "b"], top: "picked" as const, onPicked: (ids: string[]) => sent.push(ids) };
    picker.open("c1", forLecture);
    await answer("d");
    expect(picker.state).toMatchObject({ open: true, first: ["a", "b"], picked: ["a", "b"], changed: false });
    picker.close();
    expect(sent).toEqual([]);
    picker.open("c1", forLecture);
    picker.toggle("a");
    picker.toggle("a");
    picker.close();
    picker.close();
    expect(sent).toEqual([["b", "a"]]);
  });

  it("reads a dropped file into the class and ticks the deck it became", async () => {
    const { api, picker, answer } = await rig();
    picker.open("c1");
    await answer("b");
    void picker.addFile(new File(["x"], "week3.pdf"));
    void picker.addFile(new File(["x"], "other.pdf"));
    expect(picker.state.reading).toBe("Reading week3.pdf…");
    expect(api.files.map((f) => f.args)).toEqual([["c1", "week3.pdf"]]);
    api.files[0]!.resolve({ kind: "added", deckId: "own:1" });
    await settle();
    expect(picker.state).toMatchObject({ reading: null, picked: ["b", "own:1"], status: "loading" });
    await answer("b");
    expect(picker.state.picked).toEqual(["b", "own:1"]);
  });

  it.each([
    ["a file the module would not add", { kind: "not-added", text: "It has a password" }, "It has a password"],
    ["a failure of the module itself", new Error("chunk failed"), PICKER_TEXTS.addFailed],
  ] as const)("notes %s", async (_, result, note) => {
    const { api, picker, answer } = await rig();
    picker.open("c1");
    await answer("b");
    void picker.addFile(new File(["x"], "f.pdf"));
    if (result instanceof Error) api.files[0]!.reject(result);
    else api.files[0]!.resolve(result);
    await settle();
    expect(picker.state).toMatchObject({ reading: null, note, picked: ["b"] });
  });

  it("adds a deck read after the lecture's picker closed to the ticks it closed with", async () => {
    const { api, picker, answer } = await rig();
    const sent: string[][] = [];
    picker.open("c1", { picked: ["a"], top: "picked", onPicked: (ids) => sent.push(ids) });
    await answer("b");
    void picker.addFile(new File(["x"], "f.pdf"));
    picker.close();
    api.files[0]!.resolve({ kind: "added", deckId: "own:1" });
    await settle();
    expect(sent).toEqual([["a", "own:1"]]);
  });
});

describe("live slides", () => {
  async function live() {
    const t = await rig();
    const capture = new FakeCapture();
    const model = new LectureModel({ capture }, new FakeClock(0));
    const slides = new LiveSlides(t.picker, model, t.api);
    const status = (s: string) => capture.emit("state", { status: s, degraded: false, elapsedMs: 0 });
    status("starting");
    status("recording");
    return { ...t, model, slides, status };
  }
  const picked = { decks: [deck("c")], picked_by: "student" as const };

  it("sends the ticks the popover closes with, and drops answers overtaken by a newer pick or a new start", async () => {
    const { api, picker, slides, model, status } = await live();
    slides.open("c1", "L1");
    picker.toggle("c");
    picker.close();
    slides.open("c1", "L1");
    picker.toggle("d");
    picker.close();
    expect(api.picks.map((p) => p.args)).toEqual([["L1", ["c"]], ["L1", ["d"]]]);
    api.picks[0]!.resolve(picked);
    await settle();
    expect(model.state.slides).toBeNull();
    api.picks[1]!.resolve(picked);
    await settle();
    expect(model.state.slides?.decks.map((d) => d.id)).toEqual(["c"]);

    slides.open("c1", "L1");
    picker.toggle("e");
    picker.close();
    status("stopping");
    status("idle");
    status("starting");
    api.picks[2]!.reject(new Error("late"));
    await settle();
    expect(model.state.trouble).toBeNull();
  });

  it("keeps a failed pick or undo as trouble, and retries it as what it was", async () => {
    const { api, slides, model } = await live();
    model.store.setState({ switched: { from: ["a"], to: "b", slide: null } });
    slides.undo("L1");
    api.picks[0]!.reject(new Error("offline"));
    await settle();
    expect(model.state.trouble).toEqual({ kind: "undo", deckIds: ["a"] });
    slides.retry("L1");
    expect(api.picks[1]!.args).toEqual(["L1", ["a"]]);
    api.picks[1]!.resolve(picked);
    await settle();
    expect(model.state).toMatchObject({ trouble: null, switched: null });
  });
});
