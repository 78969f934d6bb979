import { paragraphText, tableLines } from "./paragraphs";
import { readRelationships } from "./rels";
import { flatten, isHigh, isLow, normalise } from "./text";
import type { Page } from "./types";
import { parseXml, type XmlElement } from "./xml";
import type { Archive } from "./zip";

// Word documents: the body's paragraphs and tables cut into pages of about 4000 characters, a new
// page at a heading once the page holds 800.

export function wantsDocumentEntry(name: string): boolean {
  return name === "_rels/.rels" || /^word\/[^/]+\.xml$/.test(name);
}

const pieceChars = 4000;
const headingStartsPageAt = 800;
const basedOnRounds = 5;

const runs = new Set(["w:t", "m:t"]);
const marks = { "w:tab": " ", "w:noBreakHyphen": "-", "w:br": "\n", "w:cr": "\n" };
const readParagraph = (p: XmlElement) => paragraphText(p, runs, marks, "w:pPr");

const isOutlineLevel = (value: string | undefined) => value !== undefined && /^[0-8]$/.test(value);

function headingStyles(archive: Archive): Set<string> {
  const headings = new Set(["Title", ...Array.from({ length: 9 }, (_, i) => `Heading${i + 1}`)]);
  const xml = archive.text("word/styles.xml");
  const styles = xml === null ? [] : parseXml(xml).collect(new Set(["w:style"]));
  const basedOn = new Map<string, string>();
  for (const style of styles) {
    const id = style.attr("w:styleId");
    if (id === undefined) continue;
    const name = style.child("w:name")?.attr("w:val") ?? "";
    const level = style.child("w:pPr")?.child("w:outlineLvl")?.attr("w:val");
    if (/^heading [1-9]$/i.test(name) || /^title$/i.test(name) || isOutlineLevel(level)) headings.add(id);
    const base = style.child("w:basedOn")?.attr("w:val");
    if (base !== undefined) basedOn.set(id, base);
  }
  for (let round = 0; round < basedOnRounds; round++) {
    const known = [...headings];
    for (const [id, base] of basedOn) if (known.includes(base)) headings.add(id);
  }
  return headings;
}

function mainPart(archive: Archive): string | null {
  const office = [...readRelationships(archive, "").values()].find((r) => r.type === "officeDocument");
  if (office && archive.has(office.target)) return office.target;
  return archive.has("word/document.xml") ? "word/document.xml" : null;
}

interface Block {
  text: string;
  heading: boolean;
}

function readBlocks(body: XmlElement, headings: ReadonlySet<string>): Block[] {
  const blocks: Block[] = [];
  for (const block of body.collect(new Set(["w:p", "w:tbl"]))) {
    if (block.name === "w:tbl") {
      const text = tableLines(block, { row: "w:tr", cell: "w:tc", paragraph: "w:p" }, readParagraph).join("\n");
      if (text !== "") blocks.push({ text, heading: false });
      continue;
    }
    const text = normalise(readParagraph(block));
    if (text === "") continue;
    const properties = block.child("w:pPr");
    const style = properties?.child("w:pStyle")?.attr("w:val");
    const heading =
      (style !== undefined && headings.has(style)) ||
      isOutlineLevel(properties?.child("w:outlineLvl")?.attr("w:val"));
    blocks.push({ text, heading });
  }
  return blocks;
}

// Pieces of at most 4000 characters, cut at the last blank before the limit, else at the limit
// (one short of it rather than split a surrogate pair).
export function pieces(text: string): string[] {
  const out: string[] = [];
  let rest = text;
  while (rest.length > pieceChars) {
    let end = Math.max(rest.lastIndexOf(" ", pieceChars), rest.lastIndexOf("\n", pieceChars));
    if (end <= 0) {
      end = pieceChars;
      if (isHigh(rest.charCodeAt(end - 1)) && isLow(rest.charCodeAt(end))) end--;
    }
    const piece = rest.slice(0, end).trim();
    if (piece !== "") out.push(piece);
    rest = rest.slice(end).trimStart();
  }
  const last = rest.trim();
  if (last !== "") out.push(last);
  return out;
}

export function pagesOf(blocks: readonly Block[]): Page[] {
  const pages: Page[] = [];
  let current: { title: string | null; pieces: string[]; size: number } | null = null;
  const finish = () => {
    if (current) pages.push({ n: pages.length + 1, title: current.title, text: current.pieces.join("\n"), notes: null });
  };
  for (const block of blocks) {
    for (const piece of pieces(block.text)) {
      const size = piece.length + 1;
      if (!current || current.size + size > pieceChars || (block.heading && current.size >= headingStartsPageAt)) {
        finish();
        current = { title: null, pieces: [], size: 0 };
      }
      if (block.heading && current.title === null) current.title = flatten(piece);
      current.pieces.push(piece);
      current.size += size;
    }
  }
  finish();
  return pages;
}

// The pages, or null when the archive holds no Word document.
export function readDocument(archive: Archive): Page[] | null {
  const part = mainPart(archive);
  const xml = part === null ? null : archive.text(part);
  if (xml === null) return null;
  const body = parseXml(xml).find("w:body");
  if (!body) return [];
  return pagesOf(readBlocks(body, headingStyles(archive)));
}
