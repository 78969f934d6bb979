import { describe, expect, it } from "vitest";
import { applyLimits, hasWords, totalCap } from "./pages";
import type { Page } from "./types";

const page = (n: number, text: string, notes: string | null = null, title: string | null = null): Page => ({ n, title, text, notes });

describe("limits on the pages", () => {
  it("cuts fifty pages of 6000 characters to 4800 each", () => {
    const pages = applyLimits(Array.from({ length: 50 }, (_, i) => page(i + 1, "x".repeat(6000))));
    expect(pages.map((p) => p.text.length)).toEqual(new Array(50).fill(4800));
  });

  it("caps text first and notes with what is left of the cap", () => {
    const pages = applyLimits([
      ...Array.from({ length: 59 }, (_, i) => page(i + 1, "t".repeat(3000), "n".repeat(2000))),
      page(60, "short", "n".repeat(4000)),
    ]);
    // 59 pages of 5000 and one of 4005: the cap c with 60c <= 240000 is 4000.
    expect(pages[0]).toMatchObject({ text: "t".repeat(3000), notes: "n".repeat(1000) });
    expect(pages[59]).toMatchObject({ text: "short", notes: "n".repeat(3995) });
    expect(pages.reduce((s, p) => s + p.text.length + (p.notes?.length ?? 0), 0)).toBeLessThanOrEqual(240_000);
  });

  it.each([
    [[10, 10, 10], 30, 10],
    [[10, 10, 10], 29, 9],
    [[100, 1, 1], 50, 48],
    [[5, 5], 0, 0],
    [[], 10, 0],
  ])("the largest cap of %j within %d is %d", (sizes, total, cap) => {
    expect(totalCap(sizes, total)).toBe(cap);
  });

  it("keeps whole page numbers 1 to 400, cuts titles, texts and notes, and nulls empty ones", () => {
    const pages = applyLimits([
      page(0, "zero"), page(1.5, "half"), page(401, "beyond"),
      page(1, "x".repeat(7000), "y".repeat(5000), "T".repeat(400)),
      page(2, "text", "", ""),
    ]);
    expect(pages.map((p) => [p.n, p.title?.length ?? null, p.text.length, p.notes?.length ?? null])).toEqual([
      [1, 300, 6000, 4000],
      [2, null, 4, null],
    ]);
    expect(applyLimits(Array.from({ length: 450 }, (_, i) => page(i + 1, "p"))).length).toBe(400);
  });
});

describe("word check", () => {
  it.each([
    ["19 letters on one page", [page(1, "abcdefghij klmnopqrs")], false],
    ["20 letters and digits on one page", [page(1, "abcdefghij 0123456789")], true],
    ["letters of any script, titles and notes count", [page(1, "日本語の講義", "ノート", "Δέλτα εψιλον")], true],
    ["20 letters over 5 pages need 25", Array.from({ length: 5 }, (_, i) => page(i + 1, "abcd")), false],
    ["punctuation is no word", [page(1, "-- ... !!! ??? ... ___ *** ### ### ### ###")], false],
    ["no pages", [], false],
  ])("%s", (_, pages, expected) => {
    expect(hasWords(pages)).toBe(expected);
  });
});
