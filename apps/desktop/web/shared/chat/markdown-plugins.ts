import type { Element, ElementContent, Parent, Root as HastRoot } from "hast";
import rehypeKatex, { type Options as KatexOptions } from "rehype-katex";
import type { VFile } from "vfile";

const UNWRAPPED = new Set(["code", "pre"]);
const isMath = (e: Element) => {
  const names = e.properties.className;
  return Array.isArray(names) && names.some((n) => String(n).startsWith("katex") || String(n).startsWith("math"));
};

// Each word outside code and typeset math in its own element, so that it can fade in as it arrives.
export function wordsApart() {
  return (tree: HastRoot) => {
    const visit = (children: ElementContent[]): ElementContent[] =>
      children.flatMap((child): ElementContent[] => {
        if (child.type === "element") {
          if (!UNWRAPPED.has(child.tagName) && !isMath(child)) child.children = visit(child.children);
          return [child];
        }
        if (child.type !== "text") return [child];
        return child.value
          .split(/(\s+)/)
          .filter((part) => part !== "")
          .map((part): ElementContent =>
            /^\s/.test(part)
              ? { type: "text", value: part }
              : { type: "element", tagName: "span", properties: { className: ["vl-word"] }, children: [{ type: "text", value: part }] });
      });
    tree.children = visit(tree.children as ElementContent[]) as HastRoot["children"];
  };
}

const CACHED_FORMULAS = 400;

const classesOf = (e: Element) => (Array.isArray(e.properties.className) ? e.properties.className.map(String) : []);
const textOf = (node: ElementContent): string =>
  node.type === "text" ? node.value : node.type === "element" ? node.children.map(textOf).join("") : "";

// Typeset math as KaTeX does, but each formula once: a growing answer is rendered again with every
// piece that arrives, and its earlier formulas come from the cache instead of being typeset anew.
// One cache for the page: every processor is made with the same options.
const typesetFormulas = new Map<string, ElementContent>();

export function cachedMath(options: KatexOptions) {
  const typeset = rehypeKatex(options);
  const cache = typesetFormulas;
  return (tree: HastRoot, file: VFile) => {
    const fresh: { parent: Parent; index: number; key: string }[] = [];
    const visit = (parent: Parent) => {
      for (const [index, child] of parent.children.entries()) {
        if (child.type !== "element") continue;
        const classes = classesOf(child);
        const code = child.tagName === "pre" ? child.children.find((c): c is Element => c.type === "element" && c.tagName === "code") : undefined;
        const display = code !== undefined && classesOf(code).includes("language-math");
        if (!display && !classes.includes("math-inline") && !classes.includes("math-display")) {
          visit(child);
          continue;
        }
        const key = `${display || classes.includes("math-display") ? "D" : "I"}${textOf(child)}`;
        const known = cache.get(key);
        if (known) parent.children[index] = structuredClone(known);
        else fresh.push({ parent, index, key });
      }
    };
    visit(tree);
    if (fresh.length === 0) return;
    typeset(tree, file);
    for (const { parent, index, key } of fresh) {
      const made = parent.children[index] as ElementContent | undefined;
      if (!made) continue;
      if (cache.size >= CACHED_FORMULAS) cache.delete(cache.keys().next().value!);
      cache.set(key, structuredClone(made));
    }
  };
}
