import { describe, expect, it } from "vitest";
import { declaredKind, sniff } from "./sniff";
import { titleFromName } from "./title";

const bytes = (...parts: (string | number[])[]) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));

describe("sniffing", () => {
  it.each([
    ["an archive", bytes([0x50, 0x4b, 0x03, 0x04], "rest"), "zip"],
    ["an empty archive", bytes([0x50, 0x4b, 0x05, 0x06], "\0".repeat(18)), "zip"],
    ["a compound file", bytes([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]), "compound"],
    ["a PDF marker after junk", bytes("x".repeat(1000), "%PDF-1.7"), "pdf"],
    ["a PDF marker beyond the first 1024 bytes", bytes("x".repeat(1020), "%PDF-1.7"), null],
    ["a saved web page", bytes([0xef, 0xbb, 0xbf], " \r\n\t<!doctype html>"), "page"],
    ["an archive that holds a PDF marker", bytes([0x50, 0x4b, 0x03, 0x04], "%PDF-"), "zip"],
    ["text", bytes("hello <b>"), null],
    ["nothing", bytes(), null],
  ])("%s", (_, input, expected) => {
    expect(sniff(input)).toBe(expected);
  });
});

describe("declared kind", () => {
  const pptxType = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  it.each([
    ["application/pdf", "x.docx", "pdf"],
    ["Application/PDF; charset=binary", "x", "pdf"],
    [pptxType, "x.pdf", "slides"],
    ["application/vnd.openxmlformats-officedocument.presentationml.slideshow", "x", "slides"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x", "document"],
    ["", "Notes.PDF", "pdf"],
    ["application/octet-stream", "deck.ppsx  ", "slides"],
    ["", "report.DocX", "document"],
    ["application/msword", "old.docx", null],
    ["text/plain", "x.pdf", null],
    ["", "archive.tar.gz", null],
    ["", "no-extension", null],
  ])("%j named %j", (type, name, expected) => {
    expect(declaredKind(type, name)).toBe(expected);
  });
});

describe("title from the file name", () => {
  it.each([
    ["Lecture 5.pdf", "Lecture 5"],
    ["Week 2 - Google Slides", "Week 2"],
    ["Week 2 – Google Docs", "Week 2"],
    ["Semana 2 | Presentaciones de Google", "Semana 2"],
    ["Google Slides.pptx", "Google Slides"],
    ["Budget -Google Sheets", "Budget -Google Sheets"],
    ["  Notes\n\tfinal.DOCX ", "Notes final"],
    [".pdf", "Untitled"],
    ["a".repeat(400) + ".pdf", "a".repeat(300)],
  ])("%j", (name, expected) => {
    expect(titleFromName(name)).toBe(expected);
  });
});
