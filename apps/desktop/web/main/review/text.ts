// The text rules the review shows its records with: the shared stamps, day labels and display
// cleaning, and transcript text as the review writes it.
import { displayText } from "../../shared/text/display";

export { stamp } from "../../shared/text/stamp";
export { dayLabel } from "../../shared/text/day-label";
export { cutUnits } from "../../shared/text/cut";
export const clean = displayText;

// Transcript text: cleaned like every shown text, with the typed dash made a real one.
export const cleanTranscript = (text: string): string => displayText(text).replaceAll(" -- ", " — ");
