import { paragraphText, tableLines } from "./paragraphs";
import { readRelationships } from "./rels";
import { flatten, normalise } from "./text";
import type { Page } from "./types";
import { parseXml, type XmlElement } from "./xml";
import type { Archive } from "./zip";

// PowerPoint presentations and slide shows: one page per shown slide, numbered by its place in the
// presentation's slide list, with the slide's notes.

const presentation = "ppt/presentation.xml";

export function wantsSlidesEntry(name: string): boolean {
  return (
    name === presentation ||
    name === "ppt/_rels/presentation.xml.rels" ||
    name.startsWith("ppt/slides/") ||
    name.startsWith("ppt/notesslides/") ||
    /^ppt\/diagrams\/data[^/]*\.xml$/.test(name)
  );
}

const shapes = new Set(["p:sp", "p:graphicFrame"]);
const runs = new Set(["a:t", "m:t"]);
const marks = { "a:br": "\n", "a:tab": " " };
const onSlide = new Set(["sldNum", "dt", "ftr", "hdr"]);
const onNotes = new Set([...onSlide, "sldImg"]);
const titles = new Set(["title", "ctrTitle"]);

const readParagraph = (p: XmlElement) => paragraphText(p, runs, marks, "a:pPr");
const paragraphsOf = (e: XmlElement) => e.collect(new Set(["a:p"])).map(readParagraph);

function diagramLines(frame: XmlElement, part: string, archive: Archive): string[] {
  const ids = frame.find("dgm:relIds");
  const id = ids?.attr("r:dm");
  if (id === undefined) return [];
  const rel = readRelationships(archive, part).get(id);
  const xml = rel ? archive.text(rel.target) : null;
  return xml === null ? [] : paragraphsOf(parseXml(xml));
}

interface Read {
  title: string | null;
  lines: string[];
}

function readShapes(root: XmlElement, part: string, archive: Archive, skipped: ReadonlySet<string>): Read {
  let title: string | null = null;
  const lines: string[] = [];
  for (const shape of root.collect(shapes)) {
    const ph = shape.find("p:ph");
    const type = ph ? (ph.attr("type") ?? "obj") : null;
    if (type !== null && skipped.has(type)) continue;
    if (shape.name === "p:graphicFrame") {
      for (const table of shape.collect(new Set(["a:tbl"]))) {
        lines.push(...tableLines(table, { row: "a:tr", cell: "a:tc", paragraph: "a:p" }, readParagraph));
      }
      lines.push(...diagramLines(shape, part, archive));
      continue;
    }
    const paragraphs = paragraphsOf(shape);
    if (type !== null && titles.has(type) && title === null) {
      const text = flatten(paragraphs.join(" "));
      if (text !== "") {
        title = text;
        continue;
      }
    }
    lines.push(...paragraphs);
  }
  return { title, lines };
}

function readNotes(slidePart: string, archive: Archive): string | null {
  const rel = [...readRelationships(archive, slidePart).values()].find((r) => r.type === "notesSlide");
  const xml = rel ? archive.text(rel.target) : null;
  if (xml === null) return null;
  const read = readShapes(parseXml(xml), rel!.target, archive, onNotes);
  const notes = normalise([...(read.title === null ? [] : [read.title]), ...read.lines].join("\n"));
  return notes === "" ? null : notes;
}

const hidden = (root: XmlElement) => {
  const show = root.child("p:sld")?.attr("show");
  return show === "0" || show === "false";
};

// The pages, or null when the archive holds no presentation.
export function readSlides(archive: Archive): Page[] | null {
  const xml = archive.text(presentation);
  if (xml === null) return null;
  const rels = readRelationships(archive, presentation);
  const list = parseXml(xml).find("p:sldIdLst");
  const pages: Page[] = [];
  const entries = list ? list.elements("p:sldId") : [];
  entries.forEach((entry, index) => {
    const id = [...entry.attributes].find(([name]) => name.endsWith(":id"))?.[1];
    const rel = id === undefined ? undefined : rels.get(id);
    const slide = rel ? archive.text(rel.target) : null;
    if (slide === null) return;
    const root = parseXml(slide);
    if (hidden(root)) return;
    const read = readShapes(root, rel!.target, archive, onSlide);
    pages.push({ n: index + 1, title: read.title, text: normalise(read.lines.join("\n")), notes: readNotes(rel!.target, archive) });
  });
  return pages;
}
