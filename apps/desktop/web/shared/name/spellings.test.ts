import { describe, expect, it } from "vitest";
import {
  addSpelling, editField, emptyForm, extras, fromRecord, generate, parseSpellings, removeSpelling, setSpellings,
  toRecord, type NameForm,
} from "./spellings";

describe("spelling rules", () => {
  // Each name shows one rule; the proposals hold the name first, then what the rules make of it.
  it.each([
    ["Sienna", "Cienna"],
    ["Cecil", "Secil"],
    ["Carl", "Karl"],
    ["Kate", "Cate"],
    ["Stephen", "Stefen"],
    ["Rafael", "Raphael"],
    ["Kristen", "Krysten"],
    ["Lynn", "Linn"],
    ["Jamie", "Jamy"],
    ["Cathy", "Cathie"],
    ["Jasmin", "Jasmine"],
    ["Anna", "Ana"],
  ])("%s gives %s", (name, variant) => {
    expect(generate(name, "", "")).toContain(variant);
  });

  it.each<[string, string, string[]]>([
    // Rule 7 and 8 count letters only: a hyphen or a space is no non-vowel.
    ["Li-an", "", ["Li-an"]],
    ["Ky an", "", ["Ky an", "Cy an"]],
    // Rule 10 wants a letter before the final y; rule 11 three letters before the vowel.
    ["Ay", "", ["Ay"]],
    ["Dan", "", ["Dan"]],
    // Lower and upper case in, capitalised out; "ph" is not turned back into "pph".
    ["sOPHIE", "", ["Sophie", "Sofie", "Sophy"]],
    ["  ", "Jo", []],
  ])("%s (nickname %s) proposes %j", (first, nickname, expected) => {
    expect(generate(first, nickname, "")).toEqual(expected);
  });

  it("puts the names first, drops one-letter candidates and keeps at most 12", () => {
    expect(generate("kate", "", "Smith").slice(0, 3)).toEqual(["Kate", "Smith", "Cate"]);
    expect(generate("Al", "", "X")).toEqual(["Al"]);
    // Two bases with five rule hits each and a last name make 13 candidates.
    const many = generate("Ciffanie", "Cyffie", "Lee");
    expect(many).toHaveLength(12);
    expect(many.slice(0, 3)).toEqual(["Ciffanie", "Cyffie", "Lee"]);
    expect(many).not.toContain("Cyfie");
  });
});

const typed = (first: string, nickname = "", last = ""): NameForm => {
  let form = editField(emptyForm(), "first", first);
  if (nickname) form = editField(form, "nickname", nickname);
  if (last) form = editField(form, "last", last);
  return form;
};

describe("the name form", () => {
  it("keeps a removed proposal out across later edits, but never a protected name", () => {
    let form = typed("kate", "", "Smith");
    form = removeSpelling(form, "Cate");
    form = editField(form, "last", "Smyth");
    expect(parseSpellings(form.spellings)).not.toContain("Cate");
    expect(parseSpellings(form.spellings)).toContain("Smyth");
    form = removeSpelling(form, "kate");
    expect(parseSpellings(form.spellings)).not.toContain("Kate");
    form = editField(form, "nickname", "Kat");
    expect(parseSpellings(form.spellings)[0]).toBe("Kate");
  });

  it("drops the last proposals first when the student's own spellings would not fit", () => {
    let form = typed("Ciffanie", "Cyffie", "Lee");
    for (const proposal of ["Lee", "Siffanie", "Syffie"]) form = removeSpelling(form, proposal);
    for (const own of ["Kit", "Topher", "Chris"]) form = addSpelling(form, own);
    expect(form.own).toEqual(["Kit", "Topher", "Chris"]);
    // The list is full: one more is cut off by the parsing.
    form = addSpelling(form, "Extra");
    expect(parseSpellings(form.spellings)).not.toContain("Extra");
    // A new last name brings a new proposal: the last proposal makes room for it.
    form = editField(form, "last", "Phillips");
    expect(parseSpellings(form.spellings)).toEqual([
      "Ciffanie", "Cyffie", "Phillips", "Ciphphanie", "Cyffanie", "Ciffany", "Cifanie", "Cyphphie", "Ciffie",
      "Kit", "Topher", "Chris",
    ]);
  });

  it("restores the proposals when the whole text is cleared, forgetting own and removed spellings", () => {
    let form = addSpelling(removeSpelling(typed("Kate"), "Cate"), "Katie");
    expect(form.own).toEqual(["Katie"]);
    expect(form.removed).toEqual(["cate"]);
    form = setSpellings(form, "   ");
    expect(form).toMatchObject({ spellings: "Kate, Cate", own: [], removed: [] });
  });

  it("leaves the list as it is for a spelling that differs only in case or spaces", () => {
    const form = typed("Kate");
    expect(parseSpellings(addSpelling(form, "  cate ").spellings)).toEqual(["Kate", "Cate"]);
  });

  it("reads a saved record back with its own and removed spellings", () => {
    const form = fromRecord({ first: "Kate", nickname: null, last: "Smith", variants: ["Kate", "Smith", "Katie", "katie"] });
    expect(form).toEqual({
      first: "Kate", nickname: "", last: "Smith", spellings: "Kate, Smith, Katie", own: ["Katie"], removed: ["cate"],
    });
    expect(extras(form)).toEqual(["Katie"]);
    // A record that shows none of the first-name proposals removed nothing.
    expect(fromRecord({ first: "Kate", nickname: null, last: "Smith", variants: ["Smith"] }).removed).toEqual([]);
    expect(fromRecord(null)).toEqual(emptyForm());
  });

  it("saves only a record with a first name and spellings", () => {
    expect(toRecord(typed("  Kate ", "", " Smith "))).toEqual({
      first: "Kate", nickname: null, last: "Smith", variants: ["Kate", "Smith", "Cate"],
    });
    expect(toRecord(typed(""))).toBeNull();
    expect(toRecord({ ...typed("Kate"), spellings: " , " })).toBeNull();
  });
});
