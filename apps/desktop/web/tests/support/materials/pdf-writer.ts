// A small PDF writer for tests and benchmarks: pages of Helvetica text lines, optionally one
// content stream shared by every page (so that a document of thousands of pages stays small), and
// an encryption dictionary whose password check fails (so that a reader asks for a password).

export interface PdfOptions {
  // The lines of each page; a page with no lines has no text layer at all (as a scan).
  pages: string[][];
  // Every page shows the first page's lines, from one stream.
  shared?: boolean;
  locked?: boolean;
  // The page tree's entry for this page (from 1) points at no object, so the reader fails on it.
  brokenPage?: number;
}

const escape = (s: string) => s.replace(/[\\()]/g, (c) => `\\${c}`);

function content(lines: string[]): string {
  if (lines.length === 0) return "";
  return `BT /F1 12 Tf 14 TL 72 760 Td ${lines.map((l) => `(${escape(l)}) Tj T*`).join(" ")} ET`;
}

const latin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 0xff);
const hex = (bytes: number) =>
  Array.from({ length: bytes }, (_, i) => ((i * 37 + 11) & 0xff).toString(16).padStart(2, "0")).join("");

export function writePdf(options: PdfOptions): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body);
  const pageCount = options.pages.length;
  // 1 catalog, 2 page tree, 3 font, then the streams, then the pages.
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add(""); // the page tree, once the page numbers are known
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const streams = options.shared ? [options.pages[0] ?? []] : options.pages;
  const firstStream = objects.length + 1;
  for (const lines of streams) {
    const text = content(lines);
    add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  const firstPage = objects.length + 1;
  for (let i = 0; i < pageCount; i++) {
    const stream = options.shared ? firstStream : firstStream + i;
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${stream} 0 R >>`);
  }
  const kids = Array.from({ length: pageCount }, (_, i) => (i + 1 === options.brokenPage ? "999 0 R" : `${firstPage + i} 0 R`)).join(" ");
  objects[1] = `<< /Type /Pages /Kids [${kids}] /Count ${pageCount} >>`;
  let encrypt = "";
  if (options.locked) {
    add(`<< /Filter /Standard /V 1 /R 2 /O <${hex(32)}> /U <${hex(32).split("").reverse().join("")}> /P -4 >>`);
    encrypt = ` /Encrypt ${objects.length} 0 R /ID [<${hex(16)}> <${hex(16)}>]`;
  }

  let out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R${encrypt} >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(out);
}
