import { strToU8, zipSync, type Zippable } from "fflate";

// PowerPoint and Word files built from template strings, for tests and benchmarks: only the parts
// the readers look at, in the namespaces real files use.

const ns = {
  a: "http://schemas.openxmlformats.org/drawingml/2006/main",
  p: "http://schemas.openxmlformats.org/presentationml/2006/main",
  r: "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
  w: "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
  rel: "http://schemas.openxmlformats.org/package/2006/relationships",
  type: "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
};
const head = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function rels(list: { id: string; type: string; target: string; external?: boolean }[]): string {
  const items = list.map((r) =>
    `<Relationship Id="${r.id}" Type="${ns.type}${r.type}" Target="${r.target}"${r.external ? ' TargetMode="External"' : ""}/>`);
  return `${head}<Relationships xmlns="${ns.rel}">${items.join("")}</Relationships>`;
}

// ---- PowerPoint

export interface Slide {
  title?: string;
  // Each a paragraph of the body placeholder.
  body?: string[];
  hidden?: boolean;
  notes?: string;
  table?: string[][];
  footer?: string;
  // Extra shapes as raw XML, for the cases a field cannot say.
  xml?: string;
  // Paragraphs of a diagram on the slide.
  diagram?: string[];
}

const paragraph = (text: string) => `<a:p><a:r><a:rPr lang="en-US"/><a:t>${esc(text)}</a:t></a:r></a:p>`;

export function shape(type: string | null, paragraphs: string[], id = 2): string {
  const ph = type === null ? "" : type === "obj" ? "<p:ph idx=\"1\"/>" : `<p:ph type="${type}"/>`;
  return `<p:sp><p:nvSpPr><p:cNvPr id="${id}" name="Shape ${id}"/><p:cNvSpPr/><p:nvPr>${ph}</p:nvPr></p:nvSpPr>` +
    `<p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>${paragraphs.map(paragraph).join("")}</p:txBody></p:sp>`;
}

function table(rows: string[][]): string {
  const tr = rows.map((cells) => `<a:tr h="370840">${cells.map((c) => `<a:tc><a:txBody><a:bodyPr/>${paragraph(c)}</a:txBody></a:tc>`).join("")}</a:tr>`);
  return `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="9" name="Table"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>` +
    `<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl>${tr.join("")}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>`;
}

const diagramFrame = `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="10" name="Diagram"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>` +
  `<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/diagram">` +
  `<dgm:relIds xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" r:dm="rIdDm" r:lo="rIdLo" r:qs="rIdQs" r:cs="rIdCs"/>` +
  `</a:graphicData></a:graphic></p:graphicFrame>`;

function slideXml(s: Slide): string {
  const shapes = [
    s.title === undefined ? "" : shape("title", [s.title]),
    s.body === undefined ? "" : shape("obj", s.body, 3),
    s.table === undefined ? "" : table(s.table),
    s.diagram === undefined ? "" : diagramFrame,
    s.footer === undefined ? "" : shape("ftr", [s.footer], 4) + shape("sldNum", ["7"], 5) + shape("dt", ["1/2/2026"], 6),
    s.xml ?? "",
  ].join("");
  return `${head}<p:sld xmlns:a="${ns.a}" xmlns:p="${ns.p}" xmlns:r="${ns.r}"${s.hidden ? ' show="0"' : ""}>` +
    `<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>${shapes}</p:spTree></p:cSld></p:sld>`;
}

function notesXml(text: string): string {
  return `${head}<p:notes xmlns:a="${ns.a}" xmlns:p="${ns.p}" xmlns:r="${ns.r}"><p:cSld><p:spTree>` +
    shape("sldImg", ["Slide image"], 2) + shape("body", text.split("\n"), 3) + shape("sldNum", ["3"], 4) +
    `</p:spTree></p:cSld></p:notes>`;
}

function diagramXml(paragraphs: string[]): string {
  return `${head}<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" xmlns:a="${ns.a}"><dgm:ptLst>` +
    paragraphs.map((p, i) => `<dgm:pt modelId="${i + 1}"><dgm:t><a:bodyPr/>${paragraph(p)}</dgm:t></dgm:pt>`).join("") +
    `</dgm:ptLst></dgm:dataModel>`;
}

export interface PptxOptions {
  slides: Slide[];
  // Extra or replacing entries, by name (null removes one).
  entries?: Record<string, string | null>;
}

export function pptxEntries(options: PptxOptions): Record<string, string> {
  const entries: Record<string, string> = {};
  const presentationRels: Parameters<typeof rels>[0] = [];
  const ids: string[] = [];
  options.slides.forEach((s, i) => {
    const n = i + 1;
    entries[`ppt/slides/slide${n}.xml`] = slideXml(s);
    const slideRels: Parameters<typeof rels>[0] = [{ id: "rId1", type: "slideLayout", target: "../slideLayouts/slideLayout1.xml" }];
    if (s.notes !== undefined) {
      entries[`ppt/notesSlides/notesSlide${n}.xml`] = notesXml(s.notes);
      slideRels.push({ id: "rId2", type: "notesSlide", target: `../notesSlides/notesSlide${n}.xml` });
    }
    if (s.diagram !== undefined) {
      entries[`ppt/diagrams/data${n}.xml`] = diagramXml(s.diagram);
      slideRels.push({ id: "rIdDm", type: "diagramData", target: `../diagrams/data${n}.xml` });
    }
    entries[`ppt/slides/_rels/slide${n}.xml.rels`] = rels(slideRels);
    presentationRels.push({ id: `rId${n + 10}`, type: "slide", target: `slides/slide${n}.xml` });
    ids.push(`<p:sldId id="${255 + n}" r:id="rId${n + 10}"/>`);
  });
  entries["ppt/presentation.xml"] = `${head}<p:presentation xmlns:a="${ns.a}" xmlns:p="${ns.p}" xmlns:r="${ns.r}">` +
    `<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>${ids.join("")}</p:sldIdLst>` +
    `<p:sldSz cx="12192000" cy="6858000"/></p:presentation>`;
  entries["ppt/_rels/presentation.xml.rels"] = rels(presentationRels);
  entries["_rels/.rels"] = rels([{ id: "rId1", type: "officeDocument", target: "ppt/presentation.xml" }]);
  entries["[Content_Types].xml"] = `${head}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>`;
  return override(entries, options.entries);
}

// ---- Word

export type Block =
  | { para: string; style?: string; outline?: number }
  | { heading: string; level?: number }
  | { table: string[][] };

export interface Style {
  id: string;
  name?: string;
  basedOn?: string;
  outline?: number;
}

export interface DocxOptions {
  blocks: Block[];
  styles?: Style[];
  // The main part's name, named by the package relationships.
  main?: string;
  entries?: Record<string, string | null>;
}

const run = (text: string) => `<w:r><w:t xml:space="preserve">${esc(text)}</w:t></w:r>`;

function blockXml(b: Block): string {
  if ("table" in b) {
    return `<w:tbl><w:tblPr/>${b.table.map((row) => `<w:tr>${row.map((c) => `<w:tc><w:tcPr/><w:p>${run(c)}</w:p></w:tc>`).join("")}</w:tr>`).join("")}</w:tbl>`;
  }
  if ("heading" in b) return `<w:p><w:pPr><w:pStyle w:val="Heading${b.level ?? 1}"/></w:pPr>${run(b.heading)}</w:p>`;
  const props = [
    b.style === undefined ? "" : `<w:pStyle w:val="${b.style}"/>`,
    b.outline === undefined ? "" : `<w:outlineLvl w:val="${b.outline}"/>`,
  ].join("");
  return `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ""}${run(b.para)}</w:p>`;
}

export function docxEntries(options: DocxOptions): Record<string, string> {
  const main = options.main ?? "word/document.xml";
  const entries: Record<string, string> = {
    [main]: `${head}<w:document xmlns:w="${ns.w}" xmlns:r="${ns.r}"><w:body>${options.blocks.map(blockXml).join("")}<w:sectPr/></w:body></w:document>`,
    "_rels/.rels": rels([{ id: "rId1", type: "officeDocument", target: main }]),
    "[Content_Types].xml": `${head}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>`,
  };
  if (options.styles) {
    entries["word/styles.xml"] = `${head}<w:styles xmlns:w="${ns.w}">` + options.styles.map((s) =>
      `<w:style w:type="paragraph" w:styleId="${s.id}">${s.name ? `<w:name w:val="${s.name}"/>` : ""}` +
      `${s.basedOn ? `<w:basedOn w:val="${s.basedOn}"/>` : ""}` +
      `${s.outline === undefined ? "" : `<w:pPr><w:outlineLvl w:val="${s.outline}"/></w:pPr>`}</w:style>`).join("") + `</w:styles>`;
  }
  return override(entries, options.entries);
}

function override(entries: Record<string, string>, changes: Record<string, string | null> | undefined): Record<string, string> {
  for (const [name, value] of Object.entries(changes ?? {})) {
    if (value === null) delete entries[name];
    else entries[name] = value;
  }
  return entries;
}

export function zip(entries: Record<string, string | Uint8Array>): Uint8Array {
  const files: Zippable = {};
  for (const [name, value] of Object.entries(entries)) files[name] = typeof value === "string" ? strToU8(value) : value;
  return zipSync(files, { level: 6 });
}

export const pptx = (options: PptxOptions) => zip(pptxEntries(options));
export const docx = (options: DocxOptions) => zip(docxEntries(options));

// The central-directory record of an entry, where its declared uncompressed size is written.
export function setDeclaredSize(archive: Uint8Array, name: string, size: number): Uint8Array {
  const out = archive.slice();
  const view = new DataView(out.buffer);
  const wanted = strToU8(name);
  for (let i = 0; i + 46 <= out.length; i++) {
    if (view.getUint32(i, true) !== 0x02014b50) continue;
    const length = view.getUint16(i + 28, true);
    const stored = out.subarray(i + 46, i + 46 + length);
    if (stored.length === wanted.length && stored.every((b, k) => b === wanted[k])) {
      view.setUint32(i + 24, size, true);
      return out;
    }
  }
  throw new Error(`no entry ${name}`);
}
