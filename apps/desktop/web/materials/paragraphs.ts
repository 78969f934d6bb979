import { flatten } from "./text";
import type { XmlElement } from "./xml";

// Reading text runs out of the paragraphs of both Office formats.

// The text of one paragraph: the given text elements, with the breaks and tabs as given, leaving
// out the paragraph's properties (tab stops live there).
export function paragraphText(
  paragraph: XmlElement,
  texts: ReadonlySet<string>,
  marks: Readonly<Record<string, string>>,
  properties: string,
): string {
  let out = "";
  const walk = (e: XmlElement) => {
    for (const c of e.children) {
      if (typeof c === "string") continue;
      if (c.name === properties) continue;
      if (texts.has(c.name)) out += c.text();
      else if (Object.hasOwn(marks, c.name)) out += marks[c.name];
      else walk(c);
    }
  };
  walk(paragraph);
  return out;
}

// A table as one line per row: each cell's paragraphs joined by a space and flattened, empty cells
// left out, " | " between the cells; empty rows dropped.
export function tableLines(
  table: XmlElement,
  names: { row: string; cell: string; paragraph: string },
  read: (paragraph: XmlElement) => string,
): string[] {
  const lines: string[] = [];
  for (const row of table.collect(new Set([names.row]))) {
    const cells: string[] = [];
    for (const cell of row.collect(new Set([names.cell]))) {
      const text = flatten(cell.collect(new Set([names.paragraph])).map(read).join(" "));
      if (text !== "") cells.push(text);
    }
    if (cells.length > 0) lines.push(cells.join(" | "));
  }
  return lines;
}
