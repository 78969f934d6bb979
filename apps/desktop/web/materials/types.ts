import type { DropProblem } from "./problems";

// What a reader hands back, and what adding a file answers.

export type MaterialKind = "pdf" | "slides" | "document";

export interface Page {
  n: number;
  title: string | null;
  text: string;
  notes: string | null;
}

export type Unreadable = "no_text" | "locked" | "unsupported";

// `cause` says why a reader failed on a file it could not read (kept for tests and diagnosis;
// the student sees only the unreadable kind).
export type ReadResult =
  | { kind: MaterialKind; unreadable: Unreadable | null; pages: Page[]; cause?: string }
  | { kind: "not-a-file" };

export type AddResult =
  | { kind: "added"; deckId: string; title: string; material: MaterialKind; pages: number }
  | { kind: "not-added"; why: DropProblem };
