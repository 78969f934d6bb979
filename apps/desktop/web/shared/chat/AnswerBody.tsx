import { memo, useMemo, useRef } from "react";
import { answerMarkdown } from "./answer";
import { splitBlocks, type Blocks } from "./blocks";
import { Markdown } from "./LazyMarkdown";
import { closePartial } from "./reveal";

export interface AnswerBodyProps {
  // The answer as far as it is shown.
  text: string;
  // More is coming: the last block is closed so that it renders cleanly.
  partial: boolean;
  words: boolean;
  onOpenLink: (url: string) => void;
}

// An answer rendered block by block: finished blocks keep their rendering while the last one grows.
export function AnswerBody({ text, partial, words, onOpenLink }: AnswerBodyProps) {
  const split = useRef<Blocks | undefined>(undefined);
  const blocks = (split.current = splitBlocks(text, split.current));
  const tail = answerMarkdown(text.slice(blocks.tail));
  return (
    <div className="vl-answer space-y-2 leading-relaxed [&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5 [&_code]:rounded [&_code]:bg-slate-100 [&_code]:px-1 [&_pre]:overflow-x-auto [&_pre]:rounded-lg [&_pre]:bg-slate-100 [&_pre]:p-2">
      {blocks.closed.map((block, i) => (
        <ClosedBlock key={i} raw={block} words={words} onOpenLink={onOpenLink} />
      ))}
      {tail !== "" ? <Markdown markdown={partial ? closePartial(tail) : tail} words={words} onOpenLink={onOpenLink} /> : null}
    </div>
  );
}

const ClosedBlock = memo(function ClosedBlock(props: { raw: string; words: boolean; onOpenLink: (url: string) => void }) {
  const markdown = useMemo(() => answerMarkdown(props.raw), [props.raw]);
  return <Markdown markdown={markdown} words={props.words} onOpenLink={props.onOpenLink} />;
});
