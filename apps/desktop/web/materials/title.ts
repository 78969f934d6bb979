import { limits } from "./limits";
import { cut, flatten } from "./text";

// A trailing " - Google Slides" (a file saved from a web office suite), or its Spanish form
// " - Presentaciones de Google", after a dash, en dash, em dash or bar between blanks.
const suiteSuffix = /\s[-\u2013\u2014|]\s+(?:Google[\p{L} ]{3,20}|\p{L}+ de Google)$/u;
const officeExtension = /\.(?:pdf|ppt|pptx|ppsx|doc|docx)$/i;

export function titleFromName(name: string): string {
  const title = cut(flatten(name).replace(suiteSuffix, "").replace(officeExtension, "").trim(), limits.titleChars);
  return title === "" ? "Untitled" : title;
}
