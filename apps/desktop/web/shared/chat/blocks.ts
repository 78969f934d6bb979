// An answer cut into its top-level blocks at blank lines outside fenced code and display math, so
// that a growing answer re-renders only its last block. The cut continues from the previous one
// while the text only grew, so each new piece costs the length of the last block, not the answer.

export interface Blocks {
  text: string;
  // Finished blocks: none of them changes while the answer grows.
  closed: string[];
  // Where the unfinished last block starts.
  tail: number;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

const isMathFence = (line: string) => {
  const t = line.trim();
  return t.startsWith("$$") && !t.slice(2).includes("$$");
};

export function splitBlocks(text: string, previous?: Blocks): Blocks {
  const keep = previous !== undefined && text.startsWith(previous.text);
  const closed = keep ? [...previous.closed] : [];
  let start = keep ? previous.tail : 0;
  let fence: string | null = null;
  let math = false;
  let at = start;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    // The last line may still grow: it can end a block only once its line break has come.
    if (end < 0) break;
    const line = text.slice(at, end);
    const opened = FENCE.exec(line)?.[1];
    if (fence !== null) {
      if (opened && opened[0] === fence[0] && opened.length >= fence.length && line.trim() === opened) fence = null;
    } else if (math) {
      if (isMathFence(line)) math = false;
    } else if (opened) {
      fence = opened;
    } else if (isMathFence(line)) {
      math = true;
    } else if (line.trim() === "") {
      const block = text.slice(start, at);
      if (block.trim() !== "") closed.push(block);
      start = end + 1;
    }
    at = end + 1;
  }
  return { text, closed, tail: start };
}
