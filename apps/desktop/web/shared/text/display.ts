// Display text: Markdown emphasis and math written the way a plain line of text can show it, for
// the notes, the slides and the copied text of chat answers.

const UNWRAP = /\\(?:mathbb|mathbf|mathrm|mathcal|mathit|text|operatorname)\s*\{([^{}]*)\}/g;

const SYMBOLS: Record<string, string> = {
  times: "×", cdot: "·", le: "≤", leq: "≤", ge: "≥", geq: "≥", neq: "≠", ne: "≠", in: "∈", notin: "∉",
  subset: "⊂", subseteq: "⊆", cup: "∪", cap: "∩", to: "→", rightarrow: "→", Rightarrow: "⇒", iff: "⇔",
  infty: "∞", pm: "±", approx: "≈", sum: "Σ", lambda: "λ", alpha: "α", beta: "β", theta: "θ", pi: "π",
  sigma: "σ", mu: "μ", psi: "ψ", hbar: "ℏ", partial: "∂", ldots: "…", dots: "…", quad: " ",
};

const SUPERSCRIPT: Record<string, string> = {
  "0": "⁰", "1": "¹", "2": "²", "3": "³", "4": "⁴", "5": "⁵", "6": "⁶", "7": "⁷", "8": "⁸", "9": "⁹",
  "-": "⁻", "+": "⁺", T: "ᵀ", i: "ⁱ", k: "ᵏ", m: "ᵐ", n: "ⁿ", x: "ˣ",
};

function superscript(whole: string, group: string | undefined, single: string | undefined): string {
  const chars = [...(group ?? single ?? "")];
  if (chars.length === 0 || !chars.every((c) => c in SUPERSCRIPT)) return whole;
  return chars.map((c) => SUPERSCRIPT[c]).join("");
}

export function displayText(source: string): string {
  let text = source;
  // Unwrapping runs until nothing is left to unwrap, for commands nested in one another.
  for (let before = ""; before !== text; ) {
    before = text;
    text = text.replace(UNWRAP, "$1");
  }
  text = text
    .replace(/\\,/g, " ")
    .replace(/\\([A-Za-z]+)/g, (whole, name: string) => SYMBOLS[name] ?? whole)
    .replace(/\\[()[\]]|\$/g, "")
    .replace(/\^(?:\{([^{}]*)\}|(\d+|[A-Za-z]))/g, (whole, group?: string, single?: string) =>
      superscript(whole, group, single))
    .replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, "$2")
    .replace(/(^|[^\w*])\*(?=\S)([^*\n]*?\S)\*(?![\w*])/g, "$1$2")
    .replace(/(^|[^\w])_(?=\S)([^_\n]*?\S)_(?!\w)/g, "$1$2");
  return text;
}
