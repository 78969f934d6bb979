import { describe, expect, it, vi } from "vitest";
import { ApiError, RecordError, SignInError, type MaterialAdded, type MaterialRequest } from "../shared/api";
import { docx, pptx } from "../tests/support/materials/office";
import { writePdf } from "../tests/support/materials/pdf-writer";
import { addDroppedFile } from "./add";

const pptxType = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
const deckId = "own:0a1b2c3d-0000-4000-8000-00000000abcd";
const lecture = ["Eigenvalues and eigenvectors of a matrix"];

function fakeApi(answer: (m: MaterialRequest) => Promise<MaterialAdded> = async (m) =>
  ({ id: deckId, class_id: m.class_id, class_name: "Linear Algebra", pages: m.pages.length, chars: 0 })) {
  return { addMaterial: vi.fn(answer) };
}

const file = (bytes: Uint8Array, name: string, type = "") => new File([bytes as Uint8Array<ArrayBuffer>], name, { type });

describe("adding a dropped file", () => {
  it("sends the slides' words as a material of the class", async () => {
    const api = fakeApi();
    const deck = pptx({ slides: [{ title: "Intro", body: lecture, notes: "Start slow" }, { title: "Hidden", body: lecture, hidden: true }, { body: lecture }] });
    const result = await addDroppedFile(api, "class-1", file(deck, "Week 3 - Google Slides.pptx", pptxType));
    expect(result).toEqual({ kind: "added", deckId, title: "Week 3 - Google Slides", material: "slides", pages: 2 });
    expect(api.addMaterial).toHaveBeenCalledWith({
      class_id: "class-1", title: "Week 3 - Google Slides", kind: "slides", url: null,
      pages: [{ n: 1, title: "Intro", text: lecture[0], notes: "Start slow" }, { n: 3, title: null, text: lecture[0], notes: null }],
    });
  });

  it("keeps a PDF a PDF whatever its name and type say", async () => {
    const api = fakeApi();
    const result = await addDroppedFile(api, "class-1", file(writePdf({ pages: [lecture] }), "slides.pptx", pptxType));
    expect(result).toMatchObject({ kind: "added", material: "pdf", title: "slides" });
  });

  // A file that must never be read: its bytes would fail the test.
  const unread = (type: string, name: string, size = 10) =>
    ({ type, name, size, arrayBuffer: () => Promise.reject(new Error("read")) }) as unknown as File;
  const compound = (extra: string) =>
    Uint8Array.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Array(100).fill(0), ...[...extra].flatMap((c) => [c.charCodeAt(0), 0])]);

  it.each([
    ["an old Word type", unread("application/msword", "old.docx"), "not_supported"],
    ["an unknown extension", unread("", "notes.txt"), "not_supported"],
    ["a file over 40 MiB", unread("application/pdf", "big.pdf", 41_943_041), "too_big"],
    ["a file that cannot be read", unread("application/pdf", "gone.pdf"), "failed"],
    ["a saved web page", file(new TextEncoder().encode("\uFEFF  <!doctype html><p>hi"), "page.pdf"), "not_supported"],
    ["a locked Office file", file(compound("EncryptedPackage"), "locked.docx"), "locked"],
    ["an old Office file", file(compound("WordDocument"), "old.docx"), "not_supported"],
    ["a compound file declared a PDF", file(compound("EncryptedPackage"), "odd.pdf"), "not_supported"],
    ["a scan", file(writePdf({ pages: [[]] }), "scan.pdf"), "no_text"],
    ["a locked PDF", file(writePdf({ pages: [lecture], locked: true }), "locked.pdf"), "locked"],
    ["a corrupt archive", file(Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 9, 9]), "broken.docx"), "not_supported"],
  ])("refuses %s", async (_, dropped, why) => {
    const api = fakeApi();
    expect(await addDroppedFile(api, "class-1", dropped)).toEqual({ kind: "not-added", why });
    expect(api.addMaterial).not.toHaveBeenCalled();
  });

  it("fails a material that does not fit the request format without sending it", async () => {
    const api = fakeApi();
    const dropped = file(docx({ blocks: [{ para: lecture[0]! }] }), "a.docx");
    expect(await addDroppedFile(api, "", dropped)).toEqual({ kind: "not-added", why: "failed" });
    expect(api.addMaterial).not.toHaveBeenCalled();
  });

  it.each([
    ["413", new ApiError(413, "/materials", "full"), "full"],
    ["404", new ApiError(404, "/materials", "no_class"), "no_class"],
    ["another status", new ApiError(500, "/materials", null), "failed"],
    ["a network failure", new TypeError("Failed to fetch"), "offline"],
    ["an answer that fits no record", new RecordError("/materials", "answer", "id"), "failed"],
    ["no token", new SignInError(new Error("signed out")), "failed"],
  ])("maps a refusal with %s", async (_, error, why) => {
    const api = fakeApi(() => Promise.reject(error));
    const dropped = file(docx({ blocks: [{ para: lecture[0]! }] }), "a.docx");
    const result = await addDroppedFile(api, "class-1", dropped);
    expect(result).toEqual({ kind: "not-added", why });
  });
});
