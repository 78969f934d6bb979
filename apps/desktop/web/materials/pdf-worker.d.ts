// The PDF reader as shipped minified: the same interface as the package's main module.
declare module "pdfjs-dist/legacy/build/pdf.min.mjs" {
  export * from "pdfjs-dist";
}

// The PDF reader's worker module, run in the page's own thread: only its handler is used.
declare module "pdfjs-dist/legacy/build/pdf.worker.min.mjs" {
  export const WorkerMessageHandler: unknown;
}
