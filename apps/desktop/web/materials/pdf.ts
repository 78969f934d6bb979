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

export type PdfRead = { unreadable: Unreadable; pages: [] } | { unreadable: null; pages: Page[] };

async function pageText(doc: Awaited<ReturnType<typeof getDocument>["promise"]>, n: number): Promise<string> {
  try {
    const page = await doc.getPage(n);
    try {
      const content = await page.getTextContent();
      let text = "";
      for (const item of content.items as TextItem[]) {
        text += item.str ?? "";
        if (item.hasEOL) text += "\n";
      }
      return normalise(text);
    } finally {
      page.cleanup();
    }
  } catch {
    return "";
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
      return { unreadable: name === "PasswordException" ? "locked" : "unsupported", pages: [] };
    }
    const pages: Page[] = [];
    const count = Math.min(doc.numPages, limits.pages);
    for (let n = 1; n <= count; n++) pages.push({ n, title: null, text: await pageText(doc, n), notes: null });
    return { unreadable: null, pages };
  } finally {
    await task.destroy().catch(() => undefined);
  }
}
