import { limits } from "./limits";
import { cut } from "./text";
import type { Page } from "./types";

// What every reader's pages pass before they are sent: the word check, then the limits.

const wordChar = /[\p{L}\p{N}]/gu;

function countWordChars(text: string | null, enough: number, seen: number): number {
  if (text === null) return seen;
  wordChar.lastIndex = 0;
  while (seen < enough && wordChar.exec(text) !== null) seen++;
  return seen;
}

// Enough letters and digits, of any script, for the pages to be worth sending: at least 20, and at
// least 5 a page.
export function hasWords(pages: readonly Page[]): boolean {
  const enough = Math.max(20, 5 * pages.length);
  let seen = 0;
  for (const page of pages) {
    seen = countWordChars(page.title, enough, seen);
    seen = countWordChars(page.text, enough, seen);
    seen = countWordChars(page.notes, enough, seen);
    if (seen >= enough) return true;
  }
  return false;
}

const orNull = (text: string) => (text === "" ? null : text);

// The largest cap c for which the pages' sizes, each taken up to c, stay within the total.
export function totalCap(sizes: readonly number[], total: number): number {
  let low = 0;
  let high = Math.max(0, ...sizes);
  const fits = (c: number) => sizes.reduce((sum, size) => sum + Math.min(c, size), 0) <= total;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

export function applyLimits(pages: readonly Page[]): Page[] {
  const kept = pages
    .filter((p) => Number.isInteger(p.n) && p.n >= 1 && p.n <= limits.pages)
    .slice(0, limits.pages)
    .map((p) => ({
      n: p.n,
      title: p.title === null ? null : orNull(cut(p.title, limits.titleChars)),
      text: cut(p.text, limits.pageChars),
      notes: p.notes === null ? null : orNull(cut(p.notes, limits.notesChars)),
    }));
  const sizes = kept.map((p) => p.text.length + (p.notes?.length ?? 0));
  if (sizes.reduce((a, b) => a + b, 0) <= limits.totalChars) return kept;
  const cap = totalCap(sizes, limits.totalChars);
  return kept.map((p) => {
    const text = cut(p.text, cap);
    return { ...p, text, notes: p.notes === null ? null : orNull(cut(p.notes, cap - text.length)) };
  });
}
