import { useState, type ReactNode } from "react";
import { heardSinceName, type Spellings } from "../shared/lecture/heard";
import { Highlighted } from "../shared/lecture/Highlighted";
import { Icon } from "../shared/lecture/Icon";
import type { LectureModel } from "../shared/lecture/model";
import type { Card } from "../shared/lecture/schemas";
import { cardKey, isBusy, isProvisional, type LectureState } from "../shared/lecture/state";
import { CardBody, Pager, SaidBlock, SizeButton, Stamp } from "./parts";
import { saidAroundCard } from "./said";
import { answerStateText, boxLabel, cardIntro, introOnly, mainLine, sourceHost, TRIGGER_HEADERS } from "./texts";
import { Words, type WordsSource } from "./words";

const SMALL_POINTS = 2;
const LONG_LINE = 60;

export function CardView(props: {
  card: Card;
  // The lecture without its words; what the card quotes of them comes from `words`.
  state: LectureState;
  words: WordsSource;
  model: LectureModel;
  big: boolean;
  onResize: () => void;
  spellings: Spellings;
  // In discussion mode the wide-view button takes the size button's place.
  sizeButton?: ReactNode;
}) {
  const { card, state, model, big } = props;
  // The page belongs to its card: a new card starts at its own question, and the view is not made
  // anew for it (that would cost every card its drawing from nothing).
  const key = cardKey(card);
  const [paging, setPaging] = useState({ key, page: 0 });
  const paged = paging.key === key ? paging.page : 0;
  const setPage = (page: number) => setPaging({ key, page });
  const also = card.also ?? [];
  // The pager is the small card's; the big card lists the other questions under "Also asked".
  const page = big ? 0 : Math.min(paged, also.length);
  const entry = page > 0 ? also[page - 1] : undefined;
  const line = mainLine(card);
  const label = boxLabel(card);
  // Only a provisional name card quotes what was heard since the name.
  const intro = (heard: string | null) => {
    const text = entry ? `“${entry.context}”` : cardIntro(card, heard);
    return text ? <p className="mt-1 text-slate-600">{text}</p> : null;
  };
  const points = big ? card.fragments : card.fragments.slice(0, SMALL_POINTS);
  const host = card.answer !== undefined && card.source ? sourceHost(card.source.url) : null;
  const answer = answerStateText(state);
  const right = state.cardAnswer?.state === "right";
  const List = card.steps ? "ol" : "ul";
  const pager = also.length > 0 && !big;

  return (
    <article aria-busy={isBusy(card)} className={`rounded-xl p-3 text-sm ${right ? "bg-emerald-50" : "bg-white"}`}>
      <header className="flex items-center gap-2 text-xs font-semibold text-slate-500">
        {card.trigger === "name" ? <Icon name="hand" /> : null}
        <span>{TRIGGER_HEADERS[card.trigger]}</span>
        {pager ? <span className="ml-auto"><Pager page={page} count={also.length + 1} onPage={setPage} /></span> : null}
        <button type="button" aria-label="Dismiss the card" className={pager ? "" : "ml-auto"} onClick={() => model.dismissCard()}><Icon name="close" /></button>
      </header>
      <CardBody big={big}>
        {isProvisional(card) && !entry ? (
          <Words from={props.words}>{(s) => intro(heardSinceName(s, card, props.spellings))}</Words>
        ) : intro(null)}
        {introOnly(card) && !entry ? (
          card.concept ? <p className="mt-1 text-base font-semibold text-slate-900">{card.concept}</p> : null
        ) : (
          <p className={`mt-1 font-semibold text-slate-900 ${(entry?.answer ?? line.text).length > LONG_LINE ? "text-base" : "text-lg"}`}>
            {line.mark === "sparkle" && !entry ? <Icon name="sparkle" /> : null}
            {line.mark === "globe" && !entry ? <Icon name="globe" /> : null}
            <Highlighted text={entry ? entry.answer : line.text} keyText={entry ? entry.key : card.key} />
            {host && !entry ? <span className="ml-2 text-xs font-normal text-slate-500">{host}</span> : null}
          </p>
        )}
        {points.length > 0 && !entry ? (
          <div className="mt-2">
            {label === "Know this" ? <p className="text-[11px] font-semibold tracking-wide text-slate-500 uppercase">Know this</p> : null}
            <List className={`space-y-0.5 pl-4 text-slate-700 ${card.steps ? "list-decimal" : "list-disc"}`}>
              {points.map((f, i) => (
                <li key={i}>
                  <Highlighted text={f.text} keyText={f.key} />
                  {f.anchor_ms !== card.at_ms ? <Stamp ms={f.anchor_ms} /> : null}
                </li>
              ))}
            </List>
          </div>
        ) : null}
        {big ? (
          <Words from={props.words}>
            {(s) => {
              const said = saidAroundCard(s.transcript.paragraphs, card);
              return said ? <SaidBlock heading="They said" said={said} /> : null;
            }}
          </Words>
        ) : null}
        {big && also.length > 0 ? (
          <div className="mt-2">
            <p className="text-[11px] font-semibold tracking-wide text-slate-500 uppercase">Also asked</p>
            <ul className="space-y-1">
              {also.map((a) => (
                <li key={a.at_ms}>
                  <p className="text-slate-600">“{a.context}”<Stamp ms={a.at_ms} /></p>
                  <p className="font-semibold text-slate-900"><Highlighted text={a.answer} keyText={a.key} /></p>
                </li>
              ))}
            </ul>
          </div>
        ) : null}
      </CardBody>
      <footer className="mt-2 flex items-center gap-2 text-xs text-slate-600">
        {answer ? <span>{answer}</span> : state.cardFeedback !== null ? <span>Thanks, noted.</span> : state.cardAskUseful ? (
          <span className="flex items-center gap-1">
            Useful?
            <button type="button" className="rounded bg-slate-100 px-2" onClick={() => model.answerCard(true)}>Yes</button>
            <button type="button" className="rounded bg-slate-100 px-2" onClick={() => model.answerCard(false)}>No</button>
          </span>
        ) : null}
        {card.lookup === "thinking" ? null : props.sizeButton ? <span className="ml-auto">{props.sizeButton}</span> : (
          <SizeButton big={big} onResize={props.onResize} />
        )}
      </footer>
    </article>
  );
}
