import { strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { setDeclaredSize, zip } from "../tests/support/materials/office";
import { extractWords } from "./extract";
import { limits } from "./limits";
import { openArchive } from "./zip";

const all = () => true;
const MiB = 1024 * 1024;

// Bytes that deflate hardly at all, so that a declared size far above them still passes the
// archive's own sanity check on the compression ratio.
function noise(n: number): Uint8Array {
  const out = new Uint8Array(n);
  let x = 2463534242;
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// Big archives and documents: slow on a loaded machine, so they get a minute each.
describe("opening an archive", { timeout: 60_000 }, () => {
  it("reads only wanted entries, exactly named or ignoring case", () => {
    const archive = openArchive(zip({ "PPT/Presentation.XML": "<a/>", "other.xml": "<b/>" }), (n) => n.startsWith("ppt/"))!;
    expect(archive.text("ppt/presentation.xml")).toBe("<a/>");
    expect(archive.text("other.xml")).toBeNull();
  });

  it("decodes by byte-order mark, else as UTF-8", () => {
    const le = Uint8Array.from([0xff, 0xfe, ...[..."<é/>"].flatMap((c) => [c.charCodeAt(0), 0])]);
    const be = Uint8Array.from([0xfe, 0xff, ...[..."<é/>"].flatMap((c) => [0, c.charCodeAt(0)])]);
    const archive = openArchive(zip({ le, be, utf8: "\uFEFF<é/>" }), all)!;
    expect([archive.text("le"), archive.text("be"), archive.text("utf8")]).toEqual(["<é/>", "<é/>", "<é/>"]);
  });

  it("skips an entry declared above 32 MiB and keeps the rest", () => {
    const file = setDeclaredSize(zip({ "big.xml": noise(64 * 1024), "small.xml": "<s/>" }), "big.xml", limits.zipEntryBytes + 1);
    const archive = openArchive(file, all)!;
    expect(archive.has("big.xml")).toBe(false);
    expect(archive.text("small.xml")).toBe("<s/>");
  });

  it("skips an entry that really inflates above 32 MiB", () => {
    const file = zipSync({ "zeros.xml": new Uint8Array(33 * MiB) }, { level: 1 });
    expect(file.length).toBeLessThan(100_000);
    expect(openArchive(file, all)!.has("zeros.xml")).toBe(false);
  });

  it("skips the entry that would take the total past 128 MiB, and every entry after it", () => {
    const names = ["a", "b", "c", "d", "e", "f"];
    let file = zip(Object.fromEntries(names.map((n) => [n, noise(40 * 1024)])));
    for (const n of names) file = setDeclaredSize(file, n, n === "f" ? 1 : 30 * MiB);
    const archive = openArchive(file, all)!;
    // Four entries take 120 MiB; the fifth would cross 128 MiB.
    expect(names.map((n) => archive.has(n))).toEqual([true, true, true, true, false, false]);
  });

  it.each([
    ["deflated", 6],
    ["stored", 0],
  ] as const)("cuts a %s entry that holds more than its declared size at that size", (_, level) => {
    const file = setDeclaredSize(zipSync({ "lie.xml": strToU8("x".repeat(5 * MiB)) }, { level }), "lie.xml", 1024);
    expect(openArchive(file, all)!.text("lie.xml")).toHaveLength(1024);
  });

  it.each([
    ["an empty archive", Uint8Array.from([0x50, 0x4b, 0x05, 0x06, ...new Array(18).fill(0)])],
    ["a corrupt archive", Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5])],
  ])("reads %s as unsupported", async (_, file) => {
    expect(await extractWords(file, "slides")).toEqual({ kind: "slides", unreadable: "unsupported", pages: [] });
  });
});
