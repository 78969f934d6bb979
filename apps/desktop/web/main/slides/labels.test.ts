import { describe, expect, it } from "vitest";
import { deckRow, deckTitle, guessReason, lectureLabel, shortName, shorten } from "./labels";
import { deck } from "./testing";

describe("deck labels", () => {
  it.each([
    // title, shown title, short name, lecture label
    ["Week 3: Graphs and trees", "Week 3 · Graphs and trees", "Week 3 · Graphs", "Week 3"],
    ["  Lecture 5 - Eigenvalues ", "Lecture 5 · Eigenvalues", "Lecture 5 · Eigenvalues", "Lecture 5"],
    ["L12 — Fourier series, part 2", "L12 · Fourier series, part 2", "L12 · Fourier series", "L12"],
    ["Lecture 5-6 review", "Lecture 5-6 review", "Lecture 5-6 review", "Lecture 5-6 review"],
    ["Introduction (slides)", "Introduction (slides)", "Introduction", "Introduction"],
    ["(draft) notes", "(draft) notes", "(draft) notes", "(draft) notes"],
    ["A very long heading that goes on 7 | Topic", "A very long heading that goes on 7 | Topic", "A very long heading that goes…", "A very long heading that goes…"],
    ["Unit 10 | Spectral theorem and its many consequences", "Unit 10 · Spectral theorem and its many consequences", "Unit 10 · Spectral theorem", "Unit 10"],
    ["Chapter 2: Thermodynamicsofirreversibleprocesses", "Chapter 2 · Thermodynamicsofirreversibleprocesses", "Chapter 2 · Thermodynamicsofir…", "Chapter 2"],
  ])("%j", (title, shown, short, label) => {
    const d = deck("d", title);
    expect([deckTitle(title), shortName(d), lectureLabel(d)]).toEqual([shown, short, label]);
  });

  it("takes the lecture number over the head", () => {
    expect(lectureLabel(deck("d", "Week 3: Graphs", { lecture: 7 }))).toBe("Lecture 7");
  });

  it.each([
    ["Graphs and trees", 8, "Graphs…"],
    ["Graphs and trees", 10, "Graphs and…"],
    ["Graphs and trees", 16, "Graphs and trees"],
    ["Graphsandtrees", 6, "Graphs…"],
  ])("shortens %j to %i", (text, n, out) => expect(shorten(text, n)).toBe(out));

  it("gives each row its small texts", () => {
    expect(deckRow(deck("d", "Week 3: Graphs", { week: 3 }))).toMatchObject({ title: "Week 3 · Graphs", week: "Week 3", unreadable: null, unread: null });
    expect(deckRow(deck("d", "Scan", { readable: false })).unreadable).toBe("No words to read");
    expect(deckRow(deck("d", "New", { pages: null })).unread?.mark).toBe("Not read yet");
  });

  it.each([
    [["next_after_last", "unfinished"], "a", "Next after Lecture 4"],
    [["next_after_last"], "gone", "Next after last class"],
    [["number", "unfinished"], undefined, "Where you left off"],
    [["date", "syllabus"], undefined, "On the syllabus for today"],
    [["date", "newest"], undefined, "Dated today"],
    [["number"], undefined, "Today is lecture 5"],
    [["newest"], undefined, "Newest upload"],
    [[], undefined, "Today’s best guess"],
  ] as const)("reads the reasons %j", (why, after, text) => {
    const decks = [deck("a", "Intro", { lecture: 4 }), deck("g", "Graphs", { lecture: 5 })];
    expect(guessReason({ deck_id: "g", why: [...why], ...(after ? { after } : {}) }, decks)).toBe(text);
  });

  it("says this week's for a numbered guess without a number", () => {
    expect(guessReason({ deck_id: "g", why: ["number"] }, [deck("g", "Graphs")])).toBe("This week’s");
  });
});
