import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { docx, pptx } from "./office";
import { writePdf } from "./pdf-writer";

// Writes the three files the real program's import test drops on the slides picker, into the
// folder named on the command line: a text PDF, a presentation and a Word document.
const folder = process.argv[2];
if (!folder) throw new Error("usage: write-files <folder>");
writeFileSync(join(folder, "problem-set-3.pdf"), writePdf({ pages: [["Problem set 3", "Find the eigenvalues of A."], ["Hint: the trace is the sum."]] }));
writeFileSync(join(folder, "Week 5 - Eigenvalues.pptx"), pptx({ slides: [
  { title: "Eigenvalues", body: ["A x = λ x"], notes: "Start from the definition." },
  { title: "The characteristic polynomial", body: ["det(A − λI) = 0"] },
] }));
writeFileSync(join(folder, "Reading notes.docx"), docx({ blocks: [
  { heading: "Diagonal matrices" },
  { para: "A diagonal matrix has its eigenvalues on the diagonal." },
  { table: [["Matrix", "Eigenvalues"], ["diag(2, 3)", "2 and 3"]] },
] }));
