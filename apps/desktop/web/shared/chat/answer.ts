import { displayText } from "../text/display";
import { stamp } from "../text/stamp";
import type { ChatTurn } from "./state";

// A turn made ready for the screen.
export interface AnswerView {
  markdown: string;
  // The plain text "Copy" puts on the clipboard.
  text: string;
  cites: { ms: number; stamp: string }[];
  invented: string[];
  sources: { url: string; title: string; site: string; icon: string | null }[];
  web: boolean;
  offerElsewhere: boolean;
}

const WEB_LINK = String.raw`\[([^\]\n]*)\]\(\s*https?:\/\/[^\s)]+(?:\s+"[^"\n]*")?\s*\)`;
const LINK_ALONE = new RegExp(String.raw`\(\s*${WEB_LINK}\s*\)`, "gi");
const LINK = new RegExp(WEB_LINK, "gi");

// A stamp as the answers write them, "[h:]m:ss" (minutes below 60 after hours), and a range of two.
const STAMP = String.raw`(?<![\d:])(?:\d+:[0-5]?\d|\d{1,2}):[0-5]\d(?![\d:])`;
const RANGE = String.raw`~?\[?${STAMP}\]?(?:\s*[-–—]\s*~?\[?${STAMP}\]?)?`;
const ITEM = String.raw`(?:(?:at|around|see)\s+)?${RANGE}`;
const TIMES_ALONE = new RegExp(String.raw`\(\s*${ITEM}(?:\s*(?:,|;|\band\b)\s*${ITEM})*\s*\)`, "gi");
const TIME = new RegExp(String.raw`(?:[ \t](?:at|around|near)\b)?[ \t]*${RANGE}`, "gi");

// The answer's own words without web links and time references: the citations and sources are
// shown apart from the text.
export function cleanAnswer(text: string): string {
  return text
    .replace(LINK_ALONE, "")
    .replace(LINK, "$1")
    .replace(TIMES_ALONE, "")
    .replace(TIME, "")
    .replace(/[ \t]+(?=[.,;:!?])/g, "")
    .replace(/(\S)[ \t]{2,}/g, "$1 ")
    .trim();
}

// "\[…\]" becomes a display block and "\(…\)" inline math, both between double dollars, the only
// math the renderer opens.
export function answerMarkdown(text: string): string {
  return cleanAnswer(text)
    .replace(/[ \t]*\\\[([\s\S]*?)\\\][ \t]*/g, (_, math: string) => `\n\n$$\n${math.trim()}\n$$\n\n`)
    .replace(/\\\(([\s\S]*?)\\\)/g, (_, math: string) => `$$${math.trim()}$$`)
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export function siteOf(url: string): string {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === "" ? url : host.replace(/^www\./, "");
  } catch {
    return url;
  }
}

const NOT_IN = /\b(?:not|\w+n't)\s+(?:in|covered\s+in|mentioned\s+in|anywhere\s+in)\s+the\s+(?:transcript|lecture)\b/i;
const DOES_NOT_SAY =
  /\bthe\s+(?:transcript|lecture)\s+(?:does\s+not|doesn't|did\s+not|didn't)\s+(?:say|mention|cover|include|contain|give)/i;

// Whether the answer's first sentence says the lecture does not cover the question.
export function saysNotCovered(text: string): boolean {
  const straight = text.replace(/[\u2018\u2019]/g, "'");
  const end = /[.!?](?=\s|$)/.exec(straight);
  const first = end ? straight.slice(0, end.index + 1) : straight;
  return NOT_IN.test(first) || DOES_NOT_SAY.test(first);
}

export function answerView(turn: ChatTurn, last: boolean): AnswerView {
  return {
    markdown: answerMarkdown(turn.text),
    text: cleanAnswer(displayText(turn.text)),
    cites: turn.citationsMs.map((ms) => ({ ms, stamp: stamp(ms) })),
    invented: turn.inventedMs.map(stamp),
    sources: turn.sources.map((s) => ({ url: s.url, title: s.title, site: siteOf(s.url), icon: s.icon ?? null })),
    web: turn.web,
    offerElsewhere:
      last && turn.role === "assistant" && turn.status === "done" && !turn.web && saysNotCovered(displayText(turn.text)),
  };
}
