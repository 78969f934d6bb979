import { readDocument, wantsDocumentEntry } from "./document";
import { applyLimits, hasWords } from "./pages";
import { readPdf } from "./pdf";
import { holdsEncryptedPackage, sniff } from "./sniff";
import { readSlides, wantsSlidesEntry } from "./slides";
import type { MaterialKind, Page, ReadResult } from "./types";
import { openArchive, restrict, type Archive, type Wanted } from "./zip";

const readers = {
  slides: { read: readSlides, wants: wantsSlidesEntry },
  document: { read: readDocument, wants: wantsDocumentEntry },
} satisfies Record<string, { read: (archive: Archive) => Page[] | null; wants: Wanted }>;

function readArchive(bytes: Uint8Array, declared: MaterialKind): ReadResult {
  // One pass over the archive for both readers.
  const archive = openArchive(bytes, (name) => wantsSlidesEntry(name) || wantsDocumentEntry(name));
  if (archive === null) return { kind: declared, unreadable: "unsupported", pages: [] };
  const order = declared === "document" ? (["document", "slides"] as const) : (["slides", "document"] as const);
  for (const kind of order) {
    const reader = readers[kind];
    const pages = reader.read(restrict(archive, reader.wants));
    if (pages !== null) return checked(kind, pages);
  }
  return { kind: declared, unreadable: "unsupported", pages: [] };
}

function checked(kind: MaterialKind, pages: Page[]): ReadResult {
  if (!hasWords(pages)) return { kind, unreadable: "no_text", pages: [] };
  return { kind, unreadable: null, pages: applyLimits(pages) };
}

// The words of a file, page by page, read by what its bytes are; the declared kind only breaks
// ties (which Office reader goes first, and the kind of a file no reader takes).
export async function extractWords(bytes: Uint8Array, declared: MaterialKind): Promise<ReadResult> {
  switch (sniff(bytes)) {
    case "pdf": {
      const read = await readPdf(bytes);
      if (read.unreadable === null) return checked("pdf", read.pages);
      return { kind: "pdf", unreadable: read.unreadable, pages: [], ...(read.cause === undefined ? {} : { cause: read.cause }) };
    }
    case "zip":
      return readArchive(bytes, declared);
    case "compound":
      return {
        kind: declared,
        unreadable: declared !== "pdf" && holdsEncryptedPackage(bytes) ? "locked" : "unsupported",
        pages: [],
      };
    case "page":
      return { kind: "not-a-file" };
    default:
      return { kind: declared, unreadable: "unsupported", pages: [] };
  }
}
