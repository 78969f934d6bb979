import type { Element, ElementContent, Root as HastRoot } from "hast";
import type { Root as MdastRoot, RootContent } from "mdast";

// Raw HTML in an answer is shown as the text it is, never parsed into elements.
export function htmlAsText() {
  return (tree: MdastRoot) => {
    const visit = (nodes: RootContent[]) => {
      for (const [i, node] of nodes.entries()) {
        if (node.type === "html") nodes[i] = { type: "text", value: node.value };
        else if ("children" in node) visit(node.children as RootContent[]);
      }
    };
    visit(tree.children);
  };
}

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
