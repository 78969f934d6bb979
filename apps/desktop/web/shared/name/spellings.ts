import type { NameFields } from "../api";

// The student's name as the form holds it, and the spellings a transcript may show for it.

export interface NameForm {
  first: string;
  nickname: string;
  last: string;
  // The spelling list as one text, items joined by ", ".
  spellings: string;
  // Spellings the student added that the generator does not propose.
  own: string[];
  // Keys of proposed spellings the student took out.
  removed: string[];
}

export type NameField = "first" | "nickname" | "last";

export const spellingLimit = 12;

export const emptyForm = (): NameForm => ({ first: "", nickname: "", last: "", spellings: "", own: [], removed: [] });

export const key = (text: string) => text.trim().toLowerCase();

// Trimmed, without empty items, the first of equal keys kept.
export function clean(list: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const item of list) {
    const trimmed = item.trim();
    const k = trimmed.toLowerCase();
    if (trimmed === "" || seen.has(k)) continue;
    seen.add(k);
    out.push(trimmed);
  }
  return out;
}

export const parseSpellings = (text: string) => clean(text.split(",")).slice(0, spellingLimit);

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1).toLowerCase();

// A letter that is not a vowel.
const C = "[b-df-hj-np-tv-z]";
const V = "[aeiou]";

const rules: [RegExp, string][] = [
  [/^s(?=[eiy])/i, "c"],
  [/^c(?=[eiy])/i, "s"],
  [/^c(?=[aou])/i, "k"],
  [/^k/i, "c"],
  [/ph/gi, "f"],
  [/(?<!p)f/gi, "ph"],
  [new RegExp(`i(?=${C}+${V})`, "i"), "y"],
  [new RegExp(`y(?=${C})`, "i"), "i"],
  [/ie$/i, "y"],
  [new RegExp(`(?<=${C})y$`, "i"), "ie"],
  [new RegExp(`^([a-z]{3,}${V}n)$`, "i"), "$1e"],
  [/([bcdfglmnprst])\1/gi, "$1"],
];

export function generate(first: string, nickname: string, last: string): string[] {
  const [f, n, l] = [first.trim(), nickname.trim(), last.trim()];
  if (f === "") return [];
  const bases = [f, n].filter((b) => b !== "").map(capitalise);
  const candidates = [...bases, ...(l === "" ? [] : [capitalise(l)])];
  for (const base of bases) for (const [pattern, replacement] of rules) candidates.push(capitalise(base.replace(pattern, replacement)));
  return clean(candidates.filter((c) => c.length >= 2)).slice(0, spellingLimit);
}

export const proposals = (form: NameForm) => generate(form.first, form.nickname, form.last);

const protectedKeys = (form: NameForm) =>
  new Set(clean([form.first, form.nickname]).filter((n) => n.length >= 2).map(key));

// While the list is too long, drops items that fail `keep` from the end; then cuts it.
export function limit(list: string[], keep: (item: string) => boolean): string[] {
  let excess = list.length - spellingLimit;
  const out = [...list];
  for (let i = out.length - 1; i >= 0 && excess > 0; i--) {
    if (keep(out[i]!)) continue;
    out.splice(i, 1);
    excess--;
  }
  return out.slice(0, spellingLimit);
}

export function fromRecord(record: NameFields | null): NameForm {
  if (!record) return emptyForm();
  const form: NameForm = {
    ...emptyForm(),
    first: record.first,
    nickname: record.nickname ?? "",
    last: record.last ?? "",
  };
  const spellings = clean(record.variants);
  const shown = new Set(spellings.map(key));
  const proposed = proposals(form);
  const proposedKeys = new Set(proposed.map(key));
  const withoutLast = generate(form.first, form.nickname, "");
  return {
    ...form,
    spellings: spellings.join(", "),
    own: spellings.filter((s) => !proposedKeys.has(key(s))),
    removed: withoutLast.some((p) => shown.has(key(p))) ? proposed.map(key).filter((k) => !shown.has(k)) : [],
  };
}

export function editField(form: NameForm, field: NameField, value: string): NameForm {
  const next = { ...form, [field]: value };
  const guarded = protectedKeys(next);
  const removed = new Set(next.removed);
  const ownKeys = new Set(next.own.map(key));
  const list = clean([
    ...proposals(next).filter((p) => !removed.has(key(p)) || guarded.has(key(p))),
    ...next.own,
  ]);
  const kept = limit(list, (item) => guarded.has(key(item)) || ownKeys.has(key(item)));
  return { ...next, spellings: kept.join(", ") };
}

export function setSpellings(form: NameForm, text: string): NameForm {
  if (text.trim() === "") return { ...form, spellings: proposals(form).join(", "), own: [], removed: [] };
  const old = parseSpellings(form.spellings);
  const oldKeys = new Set(old.map(key));
  const next = parseSpellings(text);
  const nextKeys = new Set(next.map(key));
  const proposedKeys = new Set(proposals(form).map(key));
  const takenOut = [...oldKeys].filter((k) => !nextKeys.has(k));
  const added = next.filter((s) => !oldKeys.has(key(s)) && !proposedKeys.has(key(s)));
  return {
    ...form,
    spellings: text,
    own: clean([...form.own.filter((o) => !takenOut.includes(key(o))), ...added]),
    removed: clean([...form.removed, ...takenOut]).filter((k) => !nextKeys.has(k)),
  };
}

export const addSpelling = (form: NameForm, spelling: string) =>
  setSpellings(form, [...parseSpellings(form.spellings), spelling].join(", "));

export const removeSpelling = (form: NameForm, spelling: string) =>
  setSpellings(
    form,
    parseSpellings(form.spellings)
      .filter((s) => s.toLowerCase() !== spelling.toLowerCase())
      .join(", "),
  );

// The spellings besides the names themselves ("Also listens for").
export function extras(form: NameForm): string[] {
  const names = new Set([form.first, form.nickname, form.last].map(key));
  return parseSpellings(form.spellings).filter((s) => !names.has(key(s)));
}

export function toRecord(form: NameForm): NameFields | null {
  const first = form.first.trim();
  const variants = parseSpellings(form.spellings);
  if (first === "" || variants.length === 0) return null;
  const orNull = (t: string) => (t.trim() === "" ? null : t.trim());
  return { first, nickname: orNull(form.nickname), last: orNull(form.last), variants };
}
