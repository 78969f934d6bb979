import { createRoot } from "react-dom/client";
import type { ClassSlides } from "../../shared/api";
import { SlidesPicker } from "../../main/slides/picker";
import { NextSlides } from "../../main/slides/SlidesChip";

// The slides picker of a class page, drawn alone in a page for a browser test, over a service that
// answers at once.
export function mountSlides(answer: ClassSlides, align: "left" | "right"): void {
  document.getElementById("root")?.remove();
  const picker = new SlidesPicker({
    api: { getClassSlides: async () => answer },
    addFile: async () => ({ kind: "not-added", text: "Only PDF, PowerPoint (.pptx) and Word (.docx) files" }),
  });
  const host = document.createElement("div");
  host.style.cssText = `display:flex;justify-content:${align === "right" ? "flex-end" : "flex-start"};padding:16px`;
  document.body.append(host);
  createRoot(host).render(<NextSlides picker={picker} classId="c1" />);
  picker.load("c1");
}
