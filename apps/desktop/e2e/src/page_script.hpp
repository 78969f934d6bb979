#pragma once
// The script the driver runs in a page to find elements as a person sees them: by role and
// accessible name (a plain reading of the accessible-name rules: labelledby, label, the labels of a
// field, placeholder, text content, title) or by text, among elements that are shown.

#include <string_view>

namespace vl::e2e {

// A function expression; called with {kind: "role" | "text", role, name, exact, text, scroll}, it
// answers {count, rect: {x, y, width, height} | null, enabled, hit, covering, focused, value, screen} for
// the first match (`focused` and `value` of the field itself when the match is its label):
// `hit` is true when the element (or a part of it) is what lies under its middle, and `screen`
// is the start of the window's text, for failure messages.
inline constexpr std::string_view kFind = R"JS((spec) => {
  const norm = (s) => String(s ?? "").replace(/\s+/g, " ").trim();
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return false;
    if (el.checkVisibility) return el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    const style = getComputedStyle(el);
    return style.visibility !== "hidden" && style.display !== "none";
  };
  const inputRoles = { checkbox: "checkbox", radio: "radio", button: "button", submit: "button", reset: "button",
    image: "button", range: "slider", search: "searchbox", number: "spinbutton" };
  const implicit = (el) => {
    const tag = el.localName;
    if (tag === "button" || tag === "summary") return "button";
    if (tag === "a" && el.hasAttribute("href")) return "link";
    if (/^h[1-6]$/.test(tag)) return "heading";
    if (tag === "nav") return "navigation";
    if (tag === "dialog") return "dialog";
    if (tag === "textarea") return "textbox";
    if (tag === "select") return el.multiple || el.size > 1 ? "listbox" : "combobox";
    if (tag === "img") return el.getAttribute("alt") === "" ? "presentation" : "img";
    if (tag === "ul" || tag === "ol") return "list";
    if (tag === "li") return "listitem";
    if (tag === "main") return "main";
    if (tag === "progress") return "progressbar";
    if (tag === "option") return "option";
    if (tag === "input") {
      const type = (el.getAttribute("type") || "text").toLowerCase();
      return inputRoles[type] ?? "textbox";
    }
    return null;
  };
  const roleOf = (el) => norm(el.getAttribute("role")).split(" ")[0] || implicit(el);
  const contentOf = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent;
    if (node.nodeType !== Node.ELEMENT_NODE || node.getAttribute("aria-hidden") === "true") return "";
    if (node.hasAttribute("aria-label")) return node.getAttribute("aria-label");
    if (node.localName === "img") return node.getAttribute("alt") ?? "";
    if (node.localName === "input" && ["button", "submit", "reset"].includes(node.type)) return node.value;
    return [...node.childNodes].map(contentOf).join(" ");
  };
  const fromContent = new Set(["button", "link", "heading", "checkbox", "radio", "switch", "tab", "menuitem",
    "menuitemcheckbox", "menuitemradio", "option", "cell", "row", "columnheader", "rowheader", "treeitem", "tooltip"]);
  const nameOf = (el) => {
    const by = el.getAttribute("aria-labelledby");
    if (by) return norm(by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean).map(contentOf).join(" "));
    const label = norm(el.getAttribute("aria-label"));
    if (label) return label;
    if (["input", "textarea", "select"].includes(el.localName)) {
      const labels = norm([...(el.labels ?? [])].map(contentOf).join(" "));
      if (labels) return labels;
      if (["button", "submit", "reset"].includes(el.type)) return norm(el.value);
      return norm(el.getAttribute("title") || el.getAttribute("placeholder"));
    }
    if (el.localName === "img") return norm(el.getAttribute("alt") || el.getAttribute("title"));
    if (fromContent.has(roleOf(el))) {
      const content = norm(contentOf(el));
      if (content) return content;
    }
    return norm(el.getAttribute("title"));
  };
  // A field drawn by its label (the box itself hidden) is shown, and clicked, as its label.
  const face = (el) => shown(el) ? el : [...(el.labels ?? [])].find(shown);
  const all = [...document.querySelectorAll("*")];
  let found;
  if (spec.kind === "role") {
    const wanted = norm(spec.name);
    const matches = (name) => spec.exact ? name === wanted : name.toLowerCase().includes(wanted.toLowerCase());
    found = all.filter((el) => roleOf(el) === spec.role && matches(nameOf(el))).map(face).filter(Boolean);
  } else {
    const wanted = norm(spec.text);
    const holds = (el) => el instanceof HTMLElement && norm(el.innerText).includes(wanted);
    found = all.filter((el) => holds(el) && shown(el) && ![...el.children].some(holds));
  }
  const screen = `[page ${innerWidth}x${innerHeight}, ${document.visibilityState}] ` +
    norm(document.body ? document.body.innerText : "").slice(0, 1500);
  const el = found[0];
  if (!el) return { count: 0, rect: null, enabled: false, hit: false, screen };
  if (spec.scroll) el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const top = document.elementFromPoint(x, y);
  // The field behind a label that stands for it.
  const field = el.control ?? el;
  const covered = top && !(el.contains(top) || top.contains(el));
  return {
    count: found.length,
    rect: { x, y, width: r.width, height: r.height },
    enabled: !el.closest("[disabled], [aria-disabled=true]") && !(el.control && el.control.disabled),
    hit: !!top && !covered,
    covering: covered ? norm(top.outerHTML).slice(0, 200) : null,
    focused: !!field && (field === document.activeElement || field.contains(document.activeElement)),
    value: field && "value" in field ? String(field.value) : null,
    screen,
  };
})JS";

}  // namespace vl::e2e
