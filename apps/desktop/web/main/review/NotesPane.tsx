import { useState } from "react";
import type { Notes } from "../../shared/api";
import { Button } from "../app/ui";
import { Empty, Eyebrow } from "./bits";
import type { Derived } from "./derived";
import type { ReviewModel } from "./model";
import type { ReviewState } from "./state";
import { clean, stamp } from "./text";

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function NotesPane({ s, d, review, onCheck }: { s: ReviewState; d: Derived; review: ReviewModel; onCheck(): void }) {
  switch (s.notesStatus) {
    case "idle":
      return null;
    case "writing":
      return <Empty title="Writing the notes…" detail="From the whole lecture, once. It takes a few seconds." />;
    case "unavailable":
      return (
        <Empty title="The notes could not be written just now." detail="The transcript is saved; they can be written from it any time.">
          <Button onClick={() => review.retryNotes()}>Try again</Button>
        </Empty>
      );
  }
  const notes = s.notes;
  if (notes && s.checking && notes.check.length > 0) return <Check notes={notes} />;
  if (!notes || notes.ideas.length === 0) return <Empty title="No notes for this lecture." detail="Nothing was said that notes could be written from." />;
  return <IdeaCard notes={notes} index={Math.min(s.idea, notes.ideas.length - 1)} lost={d.lostIn} review={review} onCheck={onCheck} />;
}

function IdeaCard(props: { notes: Notes; index: number; lost: Set<number>; review: ReviewModel; onCheck(): void }) {
  const { notes, index, review } = props;
  const idea = notes.ideas[index]!;
  const next = notes.ideas[index + 1];
  const title = clean(idea.title);
  return (
    <article className="mx-auto max-w-2xl rounded-3xl bg-white p-8 shadow-sm ring-1 ring-slate-200">
      <div className="flex items-center justify-between">
        <Eyebrow>
          Idea {index + 1} of {notes.ideas.length}
          {idea.at_ms !== null && ` · ${stamp(idea.at_ms)}`}
        </Eyebrow>
        <div className="flex gap-1" aria-hidden="true">
          {notes.ideas.map((_, i) => (
            <span key={i} className={`h-1.5 w-1.5 rounded-full ${i <= index ? "bg-indigo-600" : "bg-slate-200"}`} />
          ))}
        </div>
      </div>
      {props.lost.has(index) && <p className="mt-3 inline-block rounded-full bg-rose-50 px-3 py-1 text-xs font-semibold text-rose-700">Lost here</p>}
      <h2 className="mt-3 text-2xl font-bold text-slate-900">{title}</h2>
      <p className="mt-2 text-lg text-slate-700">{clean(idea.idea)}</p>
      {idea.rule && <Part label="Rule" text={clean(idea.rule)} />}
      {(idea.example || idea.matrix.length > 0) && (
        <section className="mt-5">
          <Eyebrow>From class</Eyebrow>
          {idea.example && <p className="mt-1 text-slate-800">{clean(idea.example)}</p>}
          {idea.matrix.length > 0 && (
            <table aria-label="The matrix from class" className="mt-2 border-collapse font-mono text-sm">
              <tbody>
                {idea.matrix.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c} className="border border-slate-200 px-2 py-1 text-center">
                        {clean(cell)}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      {idea.watch_out && <Part label="Watch out" text={clean(idea.watch_out)} />}
      <div className="mt-7 flex flex-wrap gap-2">
        <Button onClick={() => review.askAbout(`Explain ${title} simply, with the example from class.`)}>Ask about it</Button>
        {idea.at_ms !== null && (
          <Button kind="quiet" onClick={() => review.jumpTo(idea.at_ms!)}>
            Read it in class
          </Button>
        )}
        {next ? (
          <Button kind="quiet" onClick={() => review.selectIdea(index + 1)}>
            Next: {clean(next.title)}
          </Button>
        ) : (
          notes.check.length > 0 && (
            <Button kind="quiet" onClick={props.onCheck}>
              Check yourself
            </Button>
          )
        )}
      </div>
    </article>
  );
}

function Part({ label, text }: { label: string; text: string }) {
  return (
    <section className="mt-5">
      <Eyebrow>{label}</Eyebrow>
      <p className="mt-1 text-slate-800">{text}</p>
    </section>
  );
}

function Check({ notes }: { notes: Notes }) {
  const [shown, setShown] = useState<Set<number>>(new Set());
  return (
    <article className="mx-auto max-w-2xl rounded-3xl bg-white p-8 shadow-sm ring-1 ring-slate-200">
      <h2 className="text-2xl font-bold text-slate-900">Check yourself</h2>
      <p className="mt-1 text-slate-600">{plural(notes.check.length, "question")} on this lecture. Answer in your head first.</p>
      <ol className="mt-6 space-y-4">
        {notes.check.map((c, i) => (
          <li key={i} className="rounded-2xl bg-slate-50 p-4">
            <p className="font-semibold text-slate-900">
              {i + 1}. {clean(c.question)}
            </p>
            {shown.has(i) ? (
              <p className="mt-2 text-slate-700">{clean(c.answer)}</p>
            ) : (
              <Button kind="link" className="mt-2" onClick={() => setShown(new Set(shown).add(i))}>
                Show
              </Button>
            )}
          </li>
        ))}
      </ol>
    </article>
  );
}

export function NotesList({ s, d, review, onCheck }: { s: ReviewState; d: Derived; review: ReviewModel; onCheck(): void }) {
  const notes = s.notes;
  if (s.notesStatus !== "ready" || !notes) return null;
  return (
    <div className="space-y-4">
      <div>
        <Eyebrow>Ideas, in order</Eyebrow>
        <ol className="mt-2 space-y-1">
          {notes.ideas.map((idea, i) => (
            <li key={i}>
              <button
                type="button"
                aria-current={!s.checking && s.idea === i ? "true" : undefined}
                onClick={() => review.selectIdea(i)}
                className={`flex w-full items-baseline gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${!s.checking && s.idea === i ? "bg-white font-semibold shadow-sm" : "hover:bg-white/60"}`}
              >
                <span className="text-slate-400">{i + 1}</span>
                <span className="flex-1 text-slate-800">{clean(idea.title)}</span>
                {d.lostIn.has(i) && <span className="h-2 w-2 rounded-full bg-rose-500" aria-label="Lost here" />}
                {idea.at_ms !== null && <span className="text-xs tabular-nums text-slate-400">{stamp(idea.at_ms)}</span>}
              </button>
            </li>
          ))}
        </ol>
      </div>
      {notes.check.length > 0 && (
        <div>
          <Eyebrow>Then</Eyebrow>
          <button
            type="button"
            aria-current={s.checking ? "true" : undefined}
            onClick={onCheck}
            className={`mt-2 flex w-full justify-between rounded-lg px-2 py-1.5 text-left text-sm ${s.checking ? "bg-white font-semibold shadow-sm" : "hover:bg-white/60"}`}
          >
            <span>Check yourself</span>
            <span className="text-slate-400">{notes.check.length}</span>
          </button>
        </div>
      )}
    </div>
  );
}
