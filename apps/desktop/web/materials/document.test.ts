import { describe, expect, it } from "vitest";
import { docx, docxEntries, rels, zip } from "../tests/support/materials/office";
import { pieces } from "./document";
import { extractWords } from "./extract";
import type { Page } from "./types";

async function pagesOf(file: Uint8Array): Promise<Page[]> {
  const read = await extractWords(file, "document");
  if (read.kind === "not-a-file" || read.unreadable !== null) throw new Error(JSON.stringify(read));
  return read.pages;
}

// A paragraph of exactly n characters, in words.
const text = (n: number) => ("word ".repeat(Math.ceil(n / 5))).slice(0, n - 1) + "x";

describe("document reader", () => {
  it.each([
    [900, ["Intro", "Results"]],
    [500, ["Intro"]],
  ])("a heading after %d characters: page titles %j", async (n, titles) => {
    const pages = await pagesOf(docx({ blocks: [{ heading: "Intro" }, { para: text(n) }, { heading: "Results" }, { para: text(100) }] }));
    expect(pages.map((p) => p.title)).toEqual(titles);
    expect(pages.map((p) => p.n)).toEqual(titles.map((_, i) => i + 1));
  });

  it("knows headings by style id, name, outline level and five rounds of basedOn", async () => {
    const styles = [
      { id: "Chapter", name: "heading 2" },
      { id: "Big", name: "TITLE" },
      { id: "Outlined", outline: 3 },
      { id: "Derived1", basedOn: "Chapter" },
      { id: "Derived2", basedOn: "Derived1" },
      { id: "Derived3", basedOn: "Derived2" },
      { id: "Derived4", basedOn: "Derived3" },
      { id: "Derived5", basedOn: "Derived4" },
      { id: "Derived6", basedOn: "Derived5" },
      { id: "Body", name: "Normal" },
    ];
    const cases = ["Heading3", "Title", "Chapter", "Big", "Outlined", "Derived5", "Derived6", "Body", "heading1"];
    const pages = await pagesOf(docx({
      styles,
      blocks: [
        ...cases.flatMap((style) => [{ para: text(900) }, { para: style, style }]),
        { para: text(900) }, { para: "Own level", outline: 0 },
        { para: text(900) }, { para: "Level nine", outline: 9 },
      ],
    }));
    expect(pages.map((p) => p.title).filter((t) => t !== null)).toEqual(
      ["Heading3", "Title", "Chapter", "Big", "Outlined", "Derived5", "Own level"]);
  });

  it("cuts long paragraphs into pieces at a blank and fills pages up to 4000", async () => {
    const long = text(9000);
    expect(pieces(long).every((p) => p.length <= 4000)).toBe(true);
    expect(pieces(long).join(" ")).toBe(long);
    expect(pieces("y".repeat(3999) + "\uD83D\uDE00" + "z")).toEqual(["y".repeat(3999), "\uD83D\uDE00z"]);
    const pages = await pagesOf(docx({ blocks: [{ para: text(1999) }, { para: text(1999) }, { para: text(10) }] }));
    expect(pages.map((p) => p.text.length)).toEqual([3999, 10]);
  });

  it("reads the main part the package names, its tables, and breaks, tabs and hyphens", async () => {
    const body = `<w:body><w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>Step</w:t><w:tab/><w:t>one</w:t><w:br/>` +
      `<w:t>non</w:t><w:noBreakHyphen/><w:t>linear</w:t><w:delText>gone</w:delText></w:r></w:p>` +
      `<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Term</w:t></w:r></w:p><w:p><w:r><w:t>one</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>Meaning</w:t></w:r></w:p></w:tc></w:tr>` +
      `<w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/></w:body>`;
    const entries = docxEntries({ blocks: [], main: "word/main.xml" });
    entries["word/main.xml"] = `<w:document xmlns:w="x">${body}</w:document>`;
    entries["word/document.xml"] = `<w:document xmlns:w="x"><w:body><w:p><w:r><w:t>The wrong part entirely, never read</w:t></w:r></w:p></w:body></w:document>`;
    const pages = await pagesOf(zip(entries));
    expect(pages).toEqual([{ n: 1, title: null, text: "Step one\nnon-linear\nTerm one | Meaning", notes: null }]);
  });

  it("falls back to word/document.xml when the named part is missing", async () => {
    const entries = docxEntries({ blocks: [{ para: "Fallback part with enough words in it" }] });
    entries["_rels/.rels"] = rels([{ id: "rId1", type: "officeDocument", target: "word/missing.xml" }]);
    expect((await pagesOf(zip(entries)))[0]!.text).toBe("Fallback part with enough words in it");
  });
});
