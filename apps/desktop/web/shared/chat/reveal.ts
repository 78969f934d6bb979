// The paced reveal of a streaming answer, and the closing of a partly shown answer so that its
// Markdown renders cleanly.

const MIN_RATE = 0.12; // characters per millisecond
const CATCH_UP_MS = 450;

// The length shown after a frame of `frameMs`: faster the more is waiting, and moved on to the
// next blank so that only whole words appear. While the answer still arrives, a word with no blank
// after it yet may go on in the next piece: the reveal waits at the blank before it.
export function revealStep(shown: number, text: string, frameMs: number, complete = true): number {
  if (shown >= text.length) return text.length;
  const rate = Math.max(MIN_RATE, (text.length - shown) / CATCH_UP_MS);
  const next = Math.min(text.length, shown + Math.max(1, Math.round(frameMs * rate)));
  const blank = text.slice(next).search(/\s/);
  if (blank >= 0) return next + blank;
  if (complete || /\s$/.test(text)) return text.length;
  return Math.max(shown, lastBlank(text));
}

function lastBlank(text: string): number {
  for (let i = text.length - 1; i >= 0; i--) if (/\s/.test(text[i]!)) return i;
  return 0;
}

// Counts outside fenced code blocks.
function outsideFences(text: string, count: (line: string) => number): number {
  let inFence = false;
  let total = 0;
  for (const line of text.split("\n")) {
    if (/^\s{0,3}(```|~~~)/.test(line)) {
      inFence = !inFence;
      continue;
    }
    if (!inFence) total += count(line);
  }
  return total;
}

const pairs = (line: string) => line.split("**").length - 1;
const singleTicks = (line: string) => (line.match(/(?<!`)`(?!`)/g) ?? []).length;

export function closePartial(shown: string): string {
  let text = shown;
  const dollars = text.split("$$").length - 1;
  if (dollars % 2 === 1) text = text.slice(0, text.lastIndexOf("$$"));
  text = text.trimEnd();
  if (outsideFences(text, pairs) % 2 === 1) text = text.endsWith("**") ? text.slice(0, -2).trimEnd() : `${text}**`;
  if (outsideFences(text, singleTicks) % 2 === 1) text += "`";
  return text;
}
