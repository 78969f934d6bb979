import { describe, expect, it } from "vitest";
import { pickerList } from "./list";
import { deck } from "./testing";

const decks = [
  deck("c1", "Week 1: Vectors", { source: "canvas", week: 1 }),
  deck("o1", "Übungsblatt 3", { source: "own" }),
  deck("b1", "Lecture 2 - Matrices", { source: "blackboard", lecture: 2 }),
  deck("c2", "Week 2: Matrices   and maps", { source: "canvas", week: 2, readable: false }),
];
const ready = { status: "ready" as const, guess: { deck_id: "b1", why: ["date" as const] }, decks, first: null };
const names = (l: ReturnType<typeof pickerList>) => l.groups.map((g) => `${g.name}: ${g.decks.map((d) => d.deck.id).join(",")}`);

describe("the picker's list", () => {
  it("puts the guess on top and the rest in their groups", () => {
    const list = pickerList(ready, "");
    expect(list.guess).toMatchObject({ deck: { id: "b1" }, topic: "Matrices", reason: "Dated today" });
    expect(names(list)).toEqual(["On Canvas: c1,c2", "Your files: o1"]);
  });

  it("lists a lecture's decks first, with their groups first, and no guess row", () => {
    const list = pickerList({ ...ready, first: ["o1", "c2"] }, "");
    expect(list.guess).toBeNull();
    expect(names(list)).toEqual(["Your files: o1", "On Canvas: c2,c1", "On Blackboard: b1"]);
  });

  it.each([
    ["matrices", ["On Canvas: c2"], "b1"],
    ["  WEEK   2 ", ["On Canvas: c2"], null],
    ["ubungs", ["Your files: o1"], null],
    ["matrices maps", ["On Canvas: c2"], null],
  ])("keeps decks with every word of %j", (query, groups, guess) => {
    const list = pickerList(ready, query);
    expect(names(list)).toEqual(groups);
    expect(list.guess?.deck.id ?? null).toBe(guess);
  });

  it.each([
    [{ ...ready, decks }, "graphs", "Nothing matches “graphs”"],
    [{ ...ready, status: "loading" as const, guess: null, decks: [] }, "", "Finding this class’s slides…"],
    [{ ...ready, status: "unavailable" as const, guess: null, decks: [] }, "", "Couldn’t reach Velmora. Try again."],
    [{ ...ready, guess: null, decks: [] }, "", "No slides found for this class yet."],
  ])("says why it is empty", (state, query, text) => expect(pickerList(state, query).empty).toBe(text));
});
