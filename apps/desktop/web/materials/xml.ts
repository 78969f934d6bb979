import { decodeEntities } from "./text";

// A small XML reader for the parts of Office files: elements, attributes, text and CDATA. Document
// types are skipped unread and only the predefined and numeric entities are decoded, so nothing a
// file declares is ever expanded. It is lenient: a broken tag is read as text, and an unmatched
// end tag closes up to the element it names. Alternate-content fallbacks ("mc:Fallback") are left
// out of the tree, since they repeat what their choice holds.

export type XmlNode = XmlElement | string;

export class XmlElement {
  readonly children: XmlNode[] = [];
  constructor(
    readonly name: string,
    readonly attributes: ReadonlyMap<string, string>,
  ) {}

  attr(name: string): string | undefined {
    return this.attributes.get(name);
  }

  // The direct children of that name.
  elements(name: string): XmlElement[] {
    return this.children.filter((c): c is XmlElement => typeof c !== "string" && c.name === name);
  }

  child(name: string): XmlElement | undefined {
    for (const c of this.children) if (typeof c !== "string" && c.name === name) return c;
    return undefined;
  }

  // The first element of that name below this one, in document order.
  find(name: string): XmlElement | undefined {
    for (const c of this.children) {
      if (typeof c === "string") continue;
      if (c.name === name) return c;
      const below = c.find(name);
      if (below) return below;
    }
    return undefined;
  }

  // Every element below this one with one of the names, in document order, without looking inside
  // the ones found.
  collect(names: ReadonlySet<string>, into: XmlElement[] = []): XmlElement[] {
    for (const c of this.children) {
      if (typeof c === "string") continue;
      if (names.has(c.name)) into.push(c);
      else c.collect(names, into);
    }
    return into;
  }

  text(): string {
    let out = "";
    for (const c of this.children) out += typeof c === "string" ? c : c.text();
    return out;
  }
}

const attribute = /\s*([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/y;
const tagEnd = /\s*(\/?)>/y;
const tagName = /[^\s/>]+/y;

function skipDeclaration(xml: string, at: number): number {
  // <!DOCTYPE ...> with an optional internal subset in brackets, which may hold ">" and quotes.
  let depth = 0;
  let quote = "";
  for (let i = at + 2; i < xml.length; i++) {
    const c = xml[i]!;
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "[") depth++;
    else if (c === "]") depth--;
    else if (c === ">" && depth <= 0) return i + 1;
  }
  return xml.length;
}

export function parseXml(xml: string): XmlElement {
  const root = new XmlElement("#document", new Map());
  const stack: XmlElement[] = [root];
  let top = root;
  let i = 0;
  const addText = (text: string) => {
    if (text !== "") top.children.push(text);
  };
  while (i < xml.length) {
    const lt = xml.indexOf("<", i);
    if (lt === -1) {
      addText(decodeEntities(xml.slice(i)));
      break;
    }
    if (lt > i) addText(decodeEntities(xml.slice(i, lt)));
    if (xml.startsWith("<!--", lt)) {
      const end = xml.indexOf("-->", lt + 4);
      i = end === -1 ? xml.length : end + 3;
    } else if (xml.startsWith("<![CDATA[", lt)) {
      const end = xml.indexOf("]]>", lt + 9);
      addText(xml.slice(lt + 9, end === -1 ? xml.length : end));
      i = end === -1 ? xml.length : end + 3;
    } else if (xml.startsWith("<?", lt)) {
      const end = xml.indexOf("?>", lt + 2);
      i = end === -1 ? xml.length : end + 2;
    } else if (xml.startsWith("<!", lt)) {
      i = skipDeclaration(xml, lt);
    } else if (xml.startsWith("</", lt)) {
      const end = xml.indexOf(">", lt + 2);
      const name = xml.slice(lt + 2, end === -1 ? xml.length : end).trim();
      i = end === -1 ? xml.length : end + 1;
      let open = stack.length - 1;
      while (open > 0 && stack[open]!.name !== name) open--;
      if (open > 0) {
        stack.length = open;
        top = stack[open - 1]!;
      }
    } else {
      tagName.lastIndex = lt + 1;
      const name = tagName.exec(xml)?.[0];
      if (name === undefined) {
        addText("<");
        i = lt + 1;
        continue;
      }
      const attributes = new Map<string, string>();
      let at = lt + 1 + name.length;
      for (;;) {
        attribute.lastIndex = at;
        const a = attribute.exec(xml);
        if (!a) break;
        attributes.set(a[1]!, decodeEntities(a[2] ?? a[3] ?? ""));
        at = attribute.lastIndex;
      }
      tagEnd.lastIndex = at;
      const end = tagEnd.exec(xml);
      if (!end) {
        addText("<");
        i = lt + 1;
        continue;
      }
      i = tagEnd.lastIndex;
      const element = new XmlElement(name, attributes);
      // A fallback is read into a tree of its own that nothing keeps.
      if (name !== "mc:Fallback") top.children.push(element);
      if (end[1] !== "/") {
        stack.push(element);
        top = element;
      }
    }
  }
  return root;
}
