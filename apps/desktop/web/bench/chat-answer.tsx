import "../shared/styles.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { answerMarkdown } from "../shared/chat/answer";
import { AnswerBody } from "../shared/chat/AnswerBody";
import { Markdown } from "../shared/chat/Markdown";
import { closePartial } from "../shared/chat/reveal";

// The page of the answer-rendering benchmark: a long answer with math arrives in deltas, and each
// delta is rendered and laid out before the next. "blocks" is the thread's way (only the last block
// redrawn); "whole" re-renders the whole answer's Markdown every time, the peer.

const paragraph = (i: number) =>
  `**Step ${i}.** The eigenvalue \\(\\lambda_${i}\\) of \\(A\\) solves $$\\det(A - \\lambda I) = 0$$, so each ` +
  `vector \\(v\\) with \\(A v = \\lambda v\\) keeps its direction (at 12:${String(i % 60).padStart(2, "0")}).\n\n` +
  (i % 3 === 0 ? `\\[\\sum_{k=1}^{n} \\lambda_k = \\operatorname{tr}(A)\\]\n\n` : "") +
  (i % 4 === 0 ? `- the trace is the sum\n- the determinant is the product\n\n` : "");

export function answer(chars: number): string {
  let text = "";
  for (let i = 1; text.length < chars; i++) text += paragraph(i);
  return text.slice(0, chars);
}

const root = createRoot(document.getElementById("root")!);
const open = () => undefined;

function show(mode: "blocks" | "whole", text: string): void {
  flushSync(() =>
    root.render(
      mode === "blocks" ? (
        <AnswerBody text={text} partial words onOpenLink={open} />
      ) : (
        <div className="vl-answer">
          <Markdown markdown={closePartial(answerMarkdown(text))} words onOpenLink={open} />
        </div>
      ),
    ),
  );
  void document.body.offsetHeight;
}

// Milliseconds for each delta from `from` on; the text before `from` is shown first, untimed.
function run(mode: "blocks" | "whole", chars: number, step: number, from: number, count: number): number[] {
  const text = answer(chars);
  flushSync(() => root.render(<div />));
  const times: number[] = [];
  if (from > 0 && mode === "whole") show(mode, text.slice(0, from));
  for (let end = mode === "whole" ? from : step; end <= Math.min(text.length, from + count * step); end += step) {
    const t0 = performance.now();
    show(mode, text.slice(0, end));
    if (end > from) times.push(performance.now() - t0);
  }
  return times;
}

Object.assign(window, { run, ready: true });
