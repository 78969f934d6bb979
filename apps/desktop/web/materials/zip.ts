import { unzipSync } from "fflate";
import { limits } from "./limits";

// An Office file's archive, with only the entries the readers want inflated. Each entry is bounded
// by the size the archive declares for it: one declared above the entry bound is skipped, and so is
// the entry that would take the declared sizes read past the archive bound, with every entry after
// it. An entry that inflates beyond its declared size is cut at that size.
export interface Archive {
  // The entry's text (decoded by its byte-order mark, else UTF-8), looked up exactly, then
  // ignoring case; null when it is absent or was not read.
  text(name: string): string | null;
  has(name: string): boolean;
}

// Decides on a lower-case entry name.
export type Wanted = (lowerName: string) => boolean;

export function openArchive(bytes: Uint8Array, wanted: Wanted): Archive | null {
  const declared = new Map<string, number>();
  let total = 0;
  let full = false;
  let entries: Record<string, Uint8Array>;
  try {
    entries = unzipSync(bytes, {
      filter: (file) => {
        if (full || !wanted(file.name.toLowerCase())) return false;
        // Only stored and deflated entries can be read; another method would fail the whole archive.
        if (file.compression !== 0 && file.compression !== 8) return false;
        if (file.originalSize > limits.zipEntryBytes) return false;
        if (total + file.originalSize > limits.zipTotalBytes) {
          full = true;
          return false;
        }
        total += file.originalSize;
        declared.set(file.name, file.originalSize);
        return true;
      },
    });
  } catch {
    return null;
  }
  const byLowerName = new Map<string, string>();
  for (const name of Object.keys(entries)) if (!byLowerName.has(name.toLowerCase())) byLowerName.set(name.toLowerCase(), name);
  const find = (name: string): Uint8Array | null => {
    const exact = Object.hasOwn(entries, name) ? name : byLowerName.get(name.toLowerCase());
    if (exact === undefined) return null;
    const data = entries[exact]!;
    const size = declared.get(exact) ?? data.length;
    return data.length > size ? data.subarray(0, size) : data;
  };
  return {
    text: (name) => {
      const data = find(name);
      return data === null ? null : decode(data);
    },
    has: (name) => find(name) !== null,
  };
}

// The same archive as one reader sees it: only the entries it wants, so that a part another
// reader wanted never stands in for one of its own.
export function restrict(archive: Archive, wanted: Wanted): Archive {
  return {
    text: (name) => (wanted(name.toLowerCase()) ? archive.text(name) : null),
    has: (name) => wanted(name.toLowerCase()) && archive.has(name),
  };
}

export function decode(data: Uint8Array): string {
  if (data[0] === 0xff && data[1] === 0xfe) return new TextDecoder("utf-16le").decode(data.subarray(2));
  if (data[0] === 0xfe && data[1] === 0xff) return new TextDecoder("utf-16be").decode(data.subarray(2));
  return new TextDecoder("utf-8").decode(data);
}
