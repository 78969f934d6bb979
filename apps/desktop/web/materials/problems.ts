// Why a dropped file was not added, and the line the picker shows for it. Kept out of the chunk's
// readers so that the picker can show the text without loading them.

export type DropProblem = "not_supported" | "too_big" | "no_text" | "locked" | "full" | "no_class" | "offline" | "failed";

const texts: Record<DropProblem, string> = {
  not_supported: "Only PDF, PowerPoint (.pptx) and Word (.docx) files",
  too_big: "Too big to read (over 40 MB)",
  no_text: "No words in it (a scan?)",
  locked: "It has a password",
  full: "Your files are at the most Velmora keeps",
  no_class: "That class is gone",
  offline: "Couldn't reach Velmora. Try again.",
  failed: "Couldn't add it. Try again.",
};

export function dropProblemText(why: DropProblem): string {
  return texts[why];
}
