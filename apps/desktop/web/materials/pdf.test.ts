import { describe, expect, it } from "vitest";
import { writePdf } from "../tests/support/materials/pdf-writer";
import { extractWords } from "./extract";

// Big archives and documents: slow on a loaded machine, so they get a minute each.
describe("PDF reader", { timeout: 60_000 }, () => {
  it("reads each page's text with its line ends", async () => {
    const file = writePdf({ pages: [["Gradient descent", "takes small (careful) steps"], ["Momentum   helps"]] });
    expect(await extractWords(file, "pdf")).toEqual({
      kind: "pdf",
      unreadable: null,
      pages: [
        { n: 1, title: null, text: "Gradient descent\ntakes small (careful) steps", notes: null },
        { n: 2, title: null, text: "Momentum helps", notes: null },
      ],
    });
  });

  it("reads the first 400 pages of a 2000-page file", async () => {
    const file = writePdf({ pages: Array.from({ length: 2000 }, () => ["The same page of lecture text"]), shared: true });
    const read = await extractWords(file, "pdf");
    expect(read.kind === "pdf" && read.pages.map((p) => p.n)).toEqual(Array.from({ length: 400 }, (_, i) => i + 1));
  });

  it.each([
    ["19 letters", ["abcdefghij klmnopqrs"], "no_text"],
    ["20 letters", ["abcdefghij klmnopqrst"], null],
  ])("a one-page file with %s", async (_, lines, unreadable) => {
    const read = await extractWords(writePdf({ pages: [lines] }), "pdf");
    expect(read.kind === "pdf" && read.unreadable).toBe(unreadable);
  });

  it.each([
    ["without a text layer", writePdf({ pages: [[], []] }), "no_text", undefined],
    ["with a password", writePdf({ pages: [["Secret lecture notes for the class"]], locked: true }), "locked", undefined],
    ["broken after its marker", new TextEncoder().encode("%PDF-1.4\nnot a document at all"), "unsupported", /\w/],
    // A page the reader fails on is no empty page: the file is one that could not be read, and
    // why is kept.
    [
      "whose second page the reader fails on",
      writePdf({ pages: [["Gradient descent takes small steps"], ["Momentum helps a great deal"]], brokenPage: 2 }),
      "unsupported",
      /^page 2: .*kid reference/,
    ],
  ])("a file %s", async (_, file, unreadable, cause) => {
    const read = await extractWords(file, "slides");
    expect(read).toEqual({ kind: "pdf", unreadable, pages: [], cause: cause && expect.stringMatching(cause) });
  });

  // WebKit's streams cannot be walked with `for await`; the text is read all the same.
  it("reads the text where streams are not async-iterable", async () => {
    const proto = ReadableStream.prototype as { [Symbol.asyncIterator]?: unknown };
    const iterator = Object.getOwnPropertyDescriptor(proto, Symbol.asyncIterator);
    delete proto[Symbol.asyncIterator];
    try {
      const read = await extractWords(writePdf({ pages: [["Gradient descent takes small steps"]] }), "pdf");
      expect(read).toMatchObject({ unreadable: null, pages: [{ text: "Gradient descent takes small steps" }] });
    } finally {
      if (iterator) Object.defineProperty(proto, Symbol.asyncIterator, iterator);
    }
  });
});
