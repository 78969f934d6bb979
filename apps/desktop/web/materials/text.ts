// The text rules every reader ends with: normalising, flattening, cutting, and the XML entities.

const controls = /[\u0000-\u0008\u000E-\u001F\u007F-\u009F\uFFFE\uFFFF]/g;
const loneSurrogates = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const blanks = /[\t\f\v \u00A0\u2007\u202F]+/g;

// Line breaks made "\n"; control characters (tab and line feed aside), unpaired surrogates and the
// two non-characters removed; runs of blanks one space; lines trimmed; at most one empty line in a
// row. Form feed and vertical tab count as blanks, not as controls: PDF text uses them between words.
export function normalise(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(controls, "")
    .replace(loneSurrogates, "")
    .replace(blanks, " ")
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export function flatten(text: string): string {
  return normalise(text).replace(/\s+/g, " ");
}

// The first n UTF-16 units (one fewer rather than split a surrogate pair), trimmed at the end.
export function cut(text: string, n: number): string {
  if (text.length <= n) return text;
  let end = Math.max(0, n);
  if (end > 0 && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end--;
  return text.slice(0, end).trimEnd();
}

export const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
export const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

const named: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const entity = /&(?:(amp|lt|gt|quot|apos)|#([0-9]+)|#[xX]([0-9A-Fa-f]+));/gi;

function character(code: number): string | null {
  if (!Number.isSafeInteger(code) || code > 0x10ffff) return null;
  if (code < 32 && code !== 9 && code !== 10 && code !== 13) return null;
  if (code >= 0xd800 && code <= 0xdfff) return null;
  return String.fromCodePoint(code);
}

// The five named entities in any letter case and numeric references; a reference to no usable
// character is dropped, and anything else (unknown names included) stays as written. Nothing is
// ever expanded from a document type.
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(entity, (whole, name: string | undefined, decimal: string | undefined, hex: string | undefined) => {
    if (name !== undefined) return named[name.toLowerCase()] ?? whole;
    const code = decimal !== undefined ? Number.parseInt(decimal, 10) : Number.parseInt(hex!, 16);
    return character(code) ?? "";
  });
}
