import { getDocument } from "pdfjs-dist/legacy/build/pdf.min.mjs";
import * as worker from "pdfjs-dist/legacy/build/pdf.worker.min.mjs";
import { limits } from "./limits";
import { normalise } from "./text";
import type { Page, Unreadable } from "./types";

// PDF files through PDF.js. The pages are served under a policy that admits no worker script and
// no eval, so the reader's worker runs in the page's own thread (PDF.js takes a handler it finds on
// the global object instead of starting a worker) and nothing is compiled at run time. The
// polyfilled build runs the same in the page and in Node.
(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = worker;

interface TextItem {
  str?: string;
  hasEOL?: boolean;
}

// A reader failure keeps its cause (the error's name and message), so that a file PDF.js could
// not read is told apart from one that has no words.
export type PdfRead =
  | { unreadable: Unreadable; pages: []; cause?: string }
  | { unreadable: null; pages: Page[] };

type PdfDocument = Awaited<ReturnType<typeof getDocument>["promise"]>;

class PageFailure extends Error {}

function causeOf(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

// The page's text items, read from its text stream with a reader: the document's own
// getTextContent walks the stream with `for await`, which WebKit's streams do not offer.
async function pageText(doc: PdfDocument, n: number): Promise<string> {
  try {
    const page = await doc.getPage(n);
    try {
      const reader = page.streamTextContent().getReader();
      let text = "";
      for (;;) {
        const chunk = await reader.read();
        if (chunk.done) break;
        for (const item of (chunk.value as { items: TextItem[] }).items) {
          text += item.str ?? "";
          if (item.hasEOL) text += "\n";
        }
      }
      return normalise(text);
    } finally {
      page.cleanup();
    }
  } catch (error) {
    throw new PageFailure(`page ${n}: ${causeOf(error)}`);
  }
}

export async function readPdf(bytes: Uint8Array): Promise<PdfRead> {
  const task = getDocument({
    // PDF.js takes the buffer over; the caller's bytes stay whole.
    data: bytes.slice(),
    disableFontFace: true,
    useSystemFonts: false,
    isOffscreenCanvasSupported: false,
    stopAtErrors: false,
    isEvalSupported: false,
    verbosity: 0,
  });
  try {
    let doc;
    try {
      doc = await task.promise;
    } catch (error) {
      const name = (error as { name?: unknown } | null)?.name;
      if (name === "PasswordException") return { unreadable: "locked", pages: [] };
      return { unreadable: "unsupported", pages: [], cause: causeOf(error) };
    }
    const pages: Page[] = [];
    const count = Math.min(doc.numPages, limits.pages);
    try {
      for (let n = 1; n <= count; n++) pages.push({ n, title: null, text: await pageText(doc, n), notes: null });
    } catch (error) {
      // A page the reader failed on is no empty page: the file could not be read.
      return { unreadable: "unsupported", pages: [], cause: (error as PageFailure).message };
    }
    return { unreadable: null, pages };
  } finally {
    await task.destroy().catch(() => undefined);
  }
}
