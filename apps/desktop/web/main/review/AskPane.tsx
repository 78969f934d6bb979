import { useApp, useModel } from "../app/context";
import { Button } from "../app/ui";
import { ChatThread, QuestionBox, type ChatModel, type ChatTurn } from "../../shared/chat";
import { pill } from "./bits";
import type { Derived } from "./derived";
import { askFacts } from "./facts";
import type { ReviewModel } from "./model";
import type { ReviewState } from "./state";
import { TranscriptPane, SearchField } from "./TranscriptPane";
import { appInUse, connectedApp, type YourAiModel } from "./your-ai/model";
import { appOf } from "./your-ai/apps";

const placeholder = "Quick question about this lecture";

// The review's pane scrolls the thread (the thread stands at its full height in it).
const paneOf = (thread: HTMLElement) => thread.closest<HTMLElement>("#review-pane");

// The built-in chat: a start page with the four facts, then the thread; a citation opens the
// transcript beside it.
export function AskPane(props: { s: ReviewState; d: Derived; review: ReviewModel; chat: ChatModel; yourAi: YourAiModel }) {
  const { s, d, review, chat, yourAi } = props;
  const { platform, usage } = useApp();
  const c = useModel(chat.store);
  const y = useModel(yourAi.store);
  const facts = askFacts(s.notes, s.moments);
  const known = y.app !== null || y.connected.length > 0;
  const connected = connectedApp(y);
  const open = (url: string) => void platform.links.open(url).catch(() => undefined);

  // Under an answer that says the lecture does not cover it: the connected app, asked the same.
  const offer = (turn: ChatTurn) => {
    if (!connected) return null;
    const index = c.turns.indexOf(turn);
    const question = c.turns.slice(0, index).reverse().find((t) => t.role === "student");
    if (!question) return null;
    const name = appOf(connected).name;
    return (
      <button type="button" className="rounded-full px-2.5 py-0.5 font-semibold text-indigo-700 ring-1 ring-indigo-200 hover:bg-indigo-50"
        onClick={() => yourAi.open({ title: s.title, date: s.date, id: s.lectureId ?? "", body: "", prompt: question.text })}>
        Ask {name}
      </button>
    );
  };

  const chips = facts.map((f) => (
    <button key={f.key} type="button" aria-label={f.label} className={pill} onClick={() => review.askAbout(f.ask)}>
      {f.chip}
    </button>
  ));

  return (
    <div className="flex h-full">
      <div className="mx-auto flex w-full max-w-3xl flex-1 flex-col">
        {c.turns.length === 0 ? (
          <div className="flex-1 py-10">
            <h1 className="text-2xl font-bold text-slate-900">What do you want to go over?</h1>
            <div className="mt-6 grid grid-cols-2 gap-3">
              {facts.map((f) => (
                <button
                  key={f.key}
                  type="button"
                  aria-label={f.label}
                  onClick={() => review.askAbout(f.ask)}
                  className="rounded-2xl bg-white p-4 text-left shadow-sm ring-1 ring-slate-200 hover:ring-indigo-300"
                >
                  <span className="block text-xs font-semibold uppercase tracking-wide text-slate-500">{f.eyebrow}</span>
                  <span className="mt-1 block text-lg font-bold text-slate-900">{f.value}</span>
                  <span className="block text-sm text-slate-600">{f.detail}</span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="flex-1 py-6">
            <ChatThread
              chat={chat}
              paced
              citedMs={s.sheetMs}
              onCite={(ms) => {
                usage?.tap("cited_open");
                review.openCited(ms);
              }}
              onOpenLink={open}
              onOpenSource={(url) => {
                usage?.tap("source_open");
                open(url);
              }}
              copy={(text) => platform.clipboard.writeText(text)}
              offer={offer}
              scroller={paneOf}
            />
          </div>
        )}
        <div className="sticky bottom-0 bg-slate-50 pb-4 pt-2">
          <QuestionBox chat={chat} placeholder={placeholder} chips={c.turns.length === 0 ? undefined : chips} />
          {/* The start page ends with the way back to the student's own app. */}
          {c.turns.length === 0 && (
            <p className="mt-2 text-center">
              <Button kind="link" onClick={() => yourAi.setVelmora(false)}>
                {known ? `Or use ${appOf(appInUse(y)).name} instead` : "Or use your own AI"}
              </Button>
            </p>
          )}
        </div>
      </div>
      {s.sheetMs !== null && (
        <aside aria-label="Transcript" data-sheet className="relative w-[26rem] shrink-0 overflow-y-auto border-l border-slate-200 bg-white px-5 pb-5">
          <div className="sticky top-0 z-10 mb-4 space-y-3 bg-white pb-3 pt-5">
            <div className="flex items-center justify-between">
              <h2 className="text-lg font-bold">Transcript</h2>
              <Button kind="quiet" aria-label="Close the transcript" onClick={() => review.closeCited()}>
                ✕
              </Button>
            </div>
            <SearchField s={s} review={review} />
          </div>
          <TranscriptPane s={s} d={d} review={review} sheet />
        </aside>
      )}
    </div>
  );
}
