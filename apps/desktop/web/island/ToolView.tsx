import { useState, type ReactNode } from "react";
import { Highlighted } from "../shared/lecture/Highlighted";
import { Icon } from "../shared/lecture/Icon";
import { stamp } from "../shared/lecture/stamp";
import type { Tool } from "../shared/lecture/state";
import { CardBody, Pager, SaidBlock, SizeButton, Stamp } from "./parts";
import { saidUntil } from "./said";
import { Words, type WordsSource } from "./words";

type Ready<T extends Tool["tool"]> = Extract<Tool, { tool: T; status: "ready" }>;

const SMALL_BULLETS = 2;

function ToolCard(props: { header: string; meta: ReactNode; dismiss: string; onDismiss: () => void; big: boolean;
  onResize: () => void; children: ReactNode }) {
  return (
    <section className="rounded-xl bg-white p-3 text-sm">
      <header className="flex items-center gap-2 text-xs font-semibold text-slate-500">
        <span>{props.header}</span>
        {props.meta}
        <button type="button" className="ml-auto" aria-label={props.dismiss} onClick={props.onDismiss}><Icon name="close" /></button>
      </header>
      <CardBody big={props.big}>{props.children}</CardBody>
      <footer className="mt-2 flex text-xs">
        <SizeButton big={props.big} onResize={props.onResize} />
      </footer>
    </section>
  );
}

const Meta = ({ children }: { children: ReactNode }) => <span className="font-normal">{children}</span>;

// A catch-up: where the class is now, every alert, then the bullets (the small card the last two);
// the big card adds what was said just before the moment was marked.
export function CatchUpView(props: { tool: Ready<"catch_up">; words: WordsSource; big: boolean;
  onDismiss: () => void; onResize: () => void }) {
  const { tool, big } = props;
  const alerts = tool.lines.filter((l) => l.alert);
  const bullets = tool.lines.filter((l) => !l.alert);
  const shown = big ? bullets : bullets.slice(-SMALL_BULLETS);
  return (
    <ToolCard header="Catch me up" meta={<Meta>marked {stamp(tool.markedAtMs)}</Meta>} dismiss="Dismiss Catch me up"
      onDismiss={props.onDismiss} big={big} onResize={props.onResize}>
      {tool.now ? (
        <p className="mt-1"><span className="font-semibold">Now: </span><Highlighted text={tool.now.text} keyText={tool.now.key} /><Stamp ms={tool.now.anchorMs} /></p>
      ) : null}
      {alerts.map((l, i) => (
        <p key={`a${i}`} className="mt-1 text-amber-900"><Icon name="warning" />“{l.text}”<Stamp ms={l.anchorMs} /></p>
      ))}
      {shown.length > 0 ? (
        <div className="mt-2">
          <p className="text-[11px] font-semibold text-slate-500 uppercase">{tool.now ? "Before that" : "What you missed"}</p>
          <ul className="list-disc pl-4">
            {shown.map((l, i) => (
              <li key={`b${i}`}><Highlighted text={l.text} keyText={l.key} /><Stamp ms={l.anchorMs} /></li>
            ))}
          </ul>
        </div>
      ) : null}
      {big ? (
        <Words from={props.words}>
          {(s) => {
            const justSaid = saidUntil(s.transcript.paragraphs, tool.markedAtMs);
            return justSaid ? <SaidBlock heading="Just said" said={justSaid} /> : null;
          }}
        </Words>
      ) : null}
    </ToolCard>
  );
}

// Questions to ask: the small card one at a time, the big card all of them, numbered.
export function SuggestView(props: { tool: Ready<"suggest">; big: boolean; onDismiss: () => void; onResize: () => void }) {
  const { tool, big } = props;
  const [paged, setPage] = useState(0);
  const count = tool.questions.length;
  const page = Math.min(paged, count - 1);
  const one = tool.questions[page];
  const meta = big ? <Meta>{count} questions</Meta>
    : count > 1 ? <Pager page={page} count={count} onPage={setPage} />
    : one ? <Meta>from {stamp(one.anchorMs)}</Meta> : null;
  const quoted = (q: typeof one) => q?.quote ? (
    <p className="text-xs text-slate-500">They said “{q.quote}”<Stamp ms={q.anchorMs} /></p>
  ) : null;
  return (
    <ToolCard header="You could ask" meta={meta} dismiss="Dismiss the questions" onDismiss={props.onDismiss} big={big} onResize={props.onResize}>
      {big ? (
        <ol className="mt-1 list-decimal space-y-1 pl-4">
          {tool.questions.map((q, i) => (
            <li key={i}><Highlighted text={q.text} keyText={q.key} />{q.quote ? null : <Stamp ms={q.anchorMs} />}{quoted(q)}</li>
          ))}
        </ol>
      ) : one ? (
        <div className="mt-1">
          <p className="font-semibold text-slate-900"><Highlighted text={one.text} keyText={one.key} /></p>
          {quoted(one)}
        </div>
      ) : null}
    </ToolCard>
  );
}
