import "katex/dist/katex.min.css";
import "./chat.css";
import { memo, useMemo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import type { Pluggable, PluggableList } from "unified";
import { cachedMath, wordsApart } from "./markdown-plugins";

const remarkPlugins: PluggableList = [remarkGfm, [remarkMath, { singleDollarTextMath: false }]];
// Untrusted TeX: no \href, \url or \html… commands, and bad math shows as written instead of throwing.
const katex: Pluggable = [cachedMath, { trust: false, throwOnError: false, strict: "ignore" }];
const still: PluggableList = [katex];
const arriving: PluggableList = [katex, wordsApart];

const isWebLink = (href: string | undefined): href is string => href !== undefined && /^https?:\/\//i.test(href);

function components(onOpenLink: (url: string) => void): Components {
  return {
    a: ({ href, children }) =>
      isWebLink(href) ? (
        <button type="button" className="text-sky-700 underline decoration-sky-300 underline-offset-2 hover:text-sky-900"
          onClick={() => onOpenLink(href)}>
          {children}
        </button>
      ) : (
        <span>{children}</span>
      ),
    img: () => null,
    table: ({ children }) => (
      <div className="my-2 overflow-x-auto">
        <table className="min-w-full border-collapse text-sm [&_td]:border [&_td]:border-slate-200 [&_td]:px-2 [&_td]:py-1 [&_th]:border [&_th]:border-slate-200 [&_th]:bg-slate-50 [&_th]:px-2 [&_th]:py-1">
          {children}
        </table>
      </div>
    ),
  };
}

export interface MarkdownProps {
  markdown: string;
  onOpenLink: (url: string) => void;
  // Each word in its own element, to fade in.
  words?: boolean;
}

// One block of an answer's Markdown. Server text never becomes HTML: raw HTML stays text (there is
// no raw-HTML step, so react-markdown hands it on as text), links
// are buttons through the link opener, and images are not shown.
export const Markdown = memo(function Markdown({ markdown, onOpenLink, words = false }: MarkdownProps) {
  const shown = useMemo(() => components(onOpenLink), [onOpenLink]);
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={words ? arriving : still} components={shown}>
      {markdown}
    </ReactMarkdown>
  );
});
