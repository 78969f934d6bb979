import type { Section } from "./sections";
import { speakerLabel } from "./paragraphs";
import { cleanTranscript } from "./text";

// The transcript as plain text, for the clipboard and for an outside AI app:
//
//   {title}
//   {lecture} · {day} · {minutes} min
//
//
//   1. {part} ({span})
//
//   {stamp}  {speaker}: {text}
//
// Blocks are apart by two blank lines, the lines of a block by one; it ends with a line break.

export interface CopyHead {
  title: string;
  lecture: string;
  day: string;
  minutes: number;
}

export function transcriptText(head: CopyHead, sections: readonly Section[], names = true): string {
  const blocks = [`${head.title}\n${head.lecture} · ${head.day} · ${head.minutes} min`];
  for (const s of sections) {
    const heading = `${s.number === null ? "" : `${s.number}. `}${s.title} (${s.span})`;
    const lines = s.paragraphs.map((p) => {
      const who = speakerLabel(p, names);
      return `${p.stamp}  ${who ? `${who}: ` : ""}${cleanTranscript(p.text)}`;
    });
    blocks.push([heading, ...lines].join("\n\n"));
  }
  return `${blocks.join("\n\n\n")}\n`;
}
