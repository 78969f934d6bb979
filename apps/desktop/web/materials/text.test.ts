import { describe, expect, it } from "vitest";
import { cut, decodeEntities, flatten, normalise } from "./text";
import { parseXml } from "./xml";

describe("text rules", () => {
  it.each([
    ["line breaks", "a\r\nb\rc", "a\nb\nc"],
    ["controls go, tab and line feed stay as blanks", "a\u0000b\u0007c\u009Fd\te", "abcd e"],
    ["form feed and vertical tab separate words", "end\fstart\vnext", "end start next"],
    ["unpaired surrogates and non-characters", "a\uD800b\uDC00c\uFFFEd\uFFFF\uD83D\uDE00", "abcd\uD83D\uDE00"],
    ["blank runs and no-break spaces", "a \u00A0\t  b", "a b"],
    ["lines trimmed, at most one empty line", "  a  \n\n\n\n  b \n", "a\n\nb"],
  ])("normalise: %s", (_, input, expected) => {
    expect(normalise(input)).toBe(expected);
  });

  it("flattens every white-space run to one space", () => {
    expect(flatten(" a\n\nb\tc ")).toBe("a b c");
  });

  it.each([
    ["short text stays", "abc", 5, "abc"],
    ["cut and trimmed", "abc def", 4, "abc"],
    ["never splits a surrogate pair", "ab\uD83D\uDE00", 3, "ab"],
    ["keeps a whole pair", "ab\uD83D\uDE00c", 4, "ab\uD83D\uDE00"],
  ])("cut: %s", (_, input, n, expected) => {
    expect(cut(input, n)).toBe(expected);
  });

  it.each([
    ["named ones in any case", "&amp; &LT; &Gt; &quot; &APOS;", "& < > \" '"],
    ["decoded once", "&amp;lt;", "&lt;"],
    ["decimal and hexadecimal", "&#65;&#x42;&#X43;&#x1F600;", "ABC\u{1F600}"],
    ["tab, line feed and carriage return kept", "&#9;&#10;&#13;", "\t\n\r"],
    ["other controls, surrogates and beyond Unicode dropped", "a&#1;&#31;&#xD800;&#x110000;&#99999999999999999999;b", "ab"],
    ["unknown names left as written", "&nbsp; &copy; & x", "&nbsp; &copy; & x"],
  ])("entities: %s", (_, input, expected) => {
    expect(decodeEntities(input)).toBe(expected);
  });
});

describe("XML reading", () => {
  it("expands nothing a document type declares", () => {
    const laughs = `<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;"><!ELEMENT a (#PCDATA)>]>` +
      `<a t="&lol2;">&lol2;&amp;</a>`;
    const a = parseXml(laughs).find("a")!;
    expect(a.text()).toBe("&lol2;&");
    expect(a.attr("t")).toBe("&lol2;");
  });

  it("reads attributes, CDATA and comments, and leaves fallbacks out", () => {
    const root = parseXml(`<r a='1' b = "x&gt;y"><!-- <t>no</t> --><t><![CDATA[<raw>&amp;]]></t>` +
      `<mc:AlternateContent><mc:Choice><t>math</t></mc:Choice><mc:Fallback><t>picture</t></mc:Fallback></mc:AlternateContent></r>`);
    const r = root.find("r")!;
    expect([r.attr("a"), r.attr("b")]).toEqual(["1", "x>y"]);
    expect(r.text()).toBe("<raw>&amp;math");
  });

  it("is lenient with broken markup", () => {
    const root = parseXml("<r><t>a < b</t><u></x></u><v/></r>");
    expect(root.find("t")!.text()).toBe("a < b");
    expect(root.find("v")).toBeDefined();
  });
});
