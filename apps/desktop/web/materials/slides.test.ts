import { describe, expect, it } from "vitest";
import { docx, pptx, pptxEntries, rels, shape, zip } from "../tests/support/materials/office";
import { extractWords } from "./extract";

const words = "Eigenvalues tell how a matrix stretches its eigenvectors";

async function pagesOf(file: Uint8Array, declared: "slides" | "document" | "pdf" = "slides") {
  const read = await extractWords(file, declared);
  if (read.kind === "not-a-file") throw new Error("not a file");
  return read;
}

describe("slides reader", () => {
  it("numbers pages by their place in the slide list and skips hidden slides", async () => {
    const read = await pagesOf(pptx({
      slides: [1, 2, 3, 4].map((n) => ({ title: `Slide ${n}`, body: [words], hidden: n === 3 })),
    }));
    expect(read.kind).toBe("slides");
    expect(read.pages.map((p) => [p.n, p.title])).toEqual([[1, "Slide 1"], [2, "Slide 2"], [4, "Slide 4"]]);
  });

  it("keeps the numbering across list entries without a part", async () => {
    const entries = pptxEntries({ slides: [{ body: [words] }, { body: [words] }, { body: [words] }] });
    delete entries["ppt/slides/slide2.xml"];
    entries["ppt/presentation.xml"] = entries["ppt/presentation.xml"]!.replace("</p:sldIdLst>", '<p:sldId id="999" r:id="rIdNone"/></p:sldIdLst>');
    entries["ppt/slides/slide4.xml"] = entries["ppt/slides/slide1.xml"]!;
    const read = await pagesOf(zip(entries));
    expect(read.pages.map((p) => p.n)).toEqual([1, 3]);
  });

  it("takes the first title, turns a second into lines and leaves out footer, date and number", async () => {
    const read = await pagesOf(pptx({
      slides: [{ title: "  Linear   maps ", body: ["First point", "Second point"], footer: "Course footer", xml: shape("ctrTitle", ["Another title"], 8) }],
    }));
    expect(read.pages[0]).toEqual({ n: 1, title: "Linear maps", text: "First point\nSecond point\nAnother title", notes: null });
  });

  it("reads tables row by row, diagrams and the notes", async () => {
    const read = await pagesOf(pptx({
      slides: [{
        title: "Results",
        table: [["Method", "", "Error"], ["", ""], ["Newton", "Fast", "1e-9"]],
        diagram: ["Collect data", "Fit the model"],
        notes: "Say why Newton wins.\nMention the cost.",
      }],
    }));
    expect(read.pages[0]!.text).toBe("Method | Error\nNewton | Fast | 1e-9\nCollect data\nFit the model");
    // The notes slide's image placeholder and number are left out.
    expect(read.pages[0]!.notes).toBe("Say why Newton wins.\nMention the cost.");
  });

  it("reads runs, breaks, tabs, math and entities once, without the fallback", async () => {
    const math =
      `<p:sp><p:nvSpPr><p:cNvPr id="7" name="Math"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:txBody><a:bodyPr/>` +
      `<a:p><a:pPr><a:tabLst><a:tab pos="1" algn="l"/></a:tabLst></a:pPr><a:r><a:t>A&amp;B</a:t></a:r><a:br/><a:r><a:t>x</a:t></a:r><a:tab/><a:r><a:t>&#x3bb;</a:t></a:r></a:p>` +
      `<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><mc:Choice Requires="a14">` +
      `<a:p><a14:m><m:oMath><m:r><m:t>E=mc²</m:t></m:r></m:oMath></a14:m></a:p></mc:Choice>` +
      `<mc:Fallback><a:p><a:r><a:t>E=mc²</a:t></a:r></a:p></mc:Fallback></mc:AlternateContent></p:txBody></p:sp>`;
    const read = await pagesOf(pptx({ slides: [{ title: words, xml: math }] }));
    expect(read.pages[0]!.text).toBe("A&B\nx λ\nE=mc²");
  });

  it("finds a presentation in a file declared as a document", async () => {
    const read = await pagesOf(pptx({ slides: [{ body: [words] }] }), "document");
    expect(read.kind).toBe("slides");
  });

  it("leaves a Word document named .pptx to the document reader", async () => {
    const read = await pagesOf(docx({ blocks: [{ para: words }] }), "slides");
    expect(read.kind).toBe("document");
    expect(read.pages.map((p) => p.text)).toEqual([words]);
  });

  it("reads an archive with neither main part as unsupported under the declared kind", async () => {
    const read = await pagesOf(zip({ "a.txt": "x", "_rels/.rels": rels([]) }), "document");
    expect(read).toEqual({ kind: "document", unreadable: "unsupported", pages: [] });
  });
});
