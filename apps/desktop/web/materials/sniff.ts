import type { MaterialKind } from "./types";

// What the bytes of a file say it is, before any reader looks at it.
export type Sniffed = "zip" | "compound" | "pdf" | "page" | null;

const compoundMagic = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
const pdfMagic = [0x25, 0x50, 0x44, 0x46, 0x2d]; // %PDF-
const head = 1024;

function startsWith(bytes: Uint8Array, magic: readonly number[], at = 0): boolean {
  if (bytes.length < at + magic.length) return false;
  return magic.every((b, i) => bytes[at + i] === b);
}

export function indexOfBytes(bytes: Uint8Array, needle: readonly number[], end = bytes.length): number {
  const first = needle[0]!;
  const last = Math.min(end, bytes.length) - needle.length;
  for (let i = bytes.indexOf(first); i !== -1 && i <= last; i = bytes.indexOf(first, i + 1)) {
    if (startsWith(bytes, needle, i)) return i;
  }
  return -1;
}

export function sniff(bytes: Uint8Array): Sniffed {
  if (startsWith(bytes, [0x50, 0x4b, 0x03, 0x04]) || startsWith(bytes, [0x50, 0x4b, 0x05, 0x06])) return "zip";
  if (startsWith(bytes, compoundMagic)) return "compound";
  if (indexOfBytes(bytes, pdfMagic, head) !== -1) return "pdf";
  let i = startsWith(bytes, [0xef, 0xbb, 0xbf]) ? 3 : 0;
  while (i < head && i < bytes.length && (bytes[i] === 0x20 || bytes[i] === 0x09 || bytes[i] === 0x0a || bytes[i] === 0x0d)) i++;
  if (i < head && bytes[i] === 0x3c) return "page";
  return null;
}

// "EncryptedPackage" as UTF-16LE: the stream a password-protected Office file keeps its parts in.
const encryptedPackage = [..."EncryptedPackage"].flatMap((c) => [c.charCodeAt(0), 0]);

export function holdsEncryptedPackage(bytes: Uint8Array): boolean {
  return indexOfBytes(bytes, encryptedPackage) !== -1;
}

const byType: Record<string, MaterialKind> = {
  "application/pdf": "pdf",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation": "slides",
  "application/vnd.openxmlformats-officedocument.presentationml.slideshow": "slides",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "document",
};

const byExtension: Record<string, MaterialKind> = { pdf: "pdf", pptx: "slides", ppsx: "slides", docx: "document" };

// The kind a file claims by its type, or by its name when the type says nothing; null when it
// claims none the readers take.
export function declaredKind(type: string, name: string): MaterialKind | null {
  const essence = (type.split(";")[0] ?? "").trim().toLowerCase();
  if (essence !== "" && essence !== "application/octet-stream") return byType[essence] ?? null;
  const extension = /\.([A-Za-z0-9]{2,5})\s*$/.exec(name)?.[1]?.toLowerCase();
  return extension === undefined ? null : (byExtension[extension] ?? null);
}
