// The materials script: built as its own chunk and loaded only when the student adds a file. It
// reads the file in the page (PDF, PowerPoint, Word) and sends only its words, page by page.
export { addDroppedFile, type MaterialApi } from "./add";
export { extractWords } from "./extract";
export { limits } from "./limits";
export { dropProblemText, type DropProblem } from "./problems";
export type { AddResult, MaterialKind, Page, ReadResult } from "./types";
