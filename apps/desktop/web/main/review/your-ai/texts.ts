import type { Notes } from "../../../shared/api";
import { cutUnits } from "../text";

// What an outside AI app is handed: the lecture's notes as text and its transcript, within a
// size it can take in one message.

export const defaultPrompt = "Help me study this lecture.";
export const bodyLimit = 40_000;
export const goesOn = "[The transcript goes on; this is as much as fits.]";

export function connectedForm(lecture: { title: string; date: string; id: string }, prompt = defaultPrompt): string {
  const my = lecture.title ? `my ${lecture.title} lecture` : "my lecture";
  return `Use Velmora to read ${my} from ${lecture.date} (lecture id ${lecture.id}). ${prompt}`;
}

export function pastedForm(body: string, prompt = defaultPrompt): string {
  return `${prompt}\n\nMy lecture, recorded with Velmora, is below.\n\n${body}`;
}

const lines = (...items: (string | false)[]) => items.filter((l): l is string => typeof l === "string" && l !== "").join("\n");
const unless = (label: string, value: string) => value !== "" && `${label}${value}`;

export function notesText(notes: Notes): string {
  const parts = [lines(`Notes: ${notes.title}`, notes.summary)];
  notes.ideas.forEach((idea, i) => {
    parts.push(
      lines(
        `${i + 1}. ${idea.title}`,
        idea.idea,
        unless("Rule: ", idea.rule),
        unless("From class: ", idea.example),
        unless("Watch out: ", idea.watch_out),
      ),
    );
  });
  if (notes.terms.length > 0) parts.push(lines("Terms", ...notes.terms.map((t) => `- ${t.term}: ${t.definition}`)));
  if (notes.alerts.length > 0) {
    parts.push(
      lines("What the professor flagged", ...notes.alerts.map((a) => `- ${a.what}${a.when ? ` (${a.when})` : ""}: “${a.text}”`)),
    );
  }
  if (notes.check.length > 0) parts.push(lines("Check yourself", ...notes.check.map((c) => `- ${c.question} Answer: ${c.answer}`)));
  return parts.join("\n\n");
}

// The notes (when there are any) and as much of the transcript as fits in `bodyLimit`: the
// transcript is cut back to a line break and says it goes on; when not even that fits, only the
// head goes, itself cut to the limit.
export function handOffBody(notes: Notes | null, transcript: string): string {
  const head = notes ? `The notes, then the transcript:\n\n${notesText(notes)}` : "The transcript:";
  const room = bodyLimit - head.length - 2;
  if (transcript.length <= room) return `${head}\n\n${transcript}`;
  const kept = transcript.slice(0, Math.max(0, room - goesOn.length - 4));
  let end = kept.lastIndexOf("\n");
  while (end > 0 && kept[end - 1] === "\n") end--;
  if (end <= 0) return cutUnits(head, bodyLimit);
  return `${head}\n\n${kept.slice(0, end)}\n\n${goesOn}`;
}
