import { useEffect, useMemo, useRef } from "react";
import { Empty, Eyebrow, Marked } from "./bits";
import type { Derived } from "./derived";
import type { ReviewModel } from "./model";
import type { Moment } from "./moments";
import { focusedLine, passagesText, searched, shownSections } from "./sections";
import type { ReviewState } from "./state";

const marks: Record<Moment["kind"], string> = { lost: "●", question: "?", name: "@", assist: "+", due: "!" };

export function useShown(s: ReviewState, d: Derived) {
  const sections = useMemo(() => shownSections(d.sections, d.moments, s.query), [d.sections, d.moments, s.query]);
  const focused = useMemo(() => focusedLine(sections, s.focusMs), [sections, s.focusMs]);
  return { sections, focused };
}

// The transcript in its sections; in the cited sheet the focused line sits a third down the sheet.
export function TranscriptPane({ s, d, review, sheet = false }: { s: ReviewState; d: Derived; review: ReviewModel; sheet?: boolean }) {
  const { sections, focused } = useShown(s, d);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const line = focused ? box.current?.querySelector<HTMLElement>(`[data-line="${focused}"]`) : null;
    if (!line) return;
    const scroller = sheet ? box.current!.closest<HTMLElement>("[data-sheet]") : null;
    if (scroller) scroller.scrollTop = line.offsetTop - scroller.clientHeight / 3;
    else line.scrollIntoView({ block: "center" });
    // Only a new jump moves the view: a search typed or a moment asked about leaves it where it is.
  }, [s.jump, focused === null]);

  if (s.paragraphs.length === 0) return <Empty title="Nothing was said that the transcript caught." />;
  const count = sections.reduce((n, x) => n + x.lines.length, 0);
  const query = searched(s.query);
  return (
    <div ref={box} className="mx-auto max-w-3xl space-y-8">
      {query !== "" && <p role="status" className="text-sm text-slate-600">{passagesText(count, query)}</p>}
      {sections.map((section) => (
        <section key={section.id} aria-label={section.title}>
          <header className="flex items-baseline gap-3">
            <span className="text-sm font-bold text-indigo-700">{section.number ?? "·"}</span>
            <h2 className="text-lg font-bold text-slate-900">{section.title}</h2>
            <span className="text-xs tabular-nums text-slate-400">{section.span}</span>
          </header>
          {section.gist && (
            <div className="mt-2 rounded-2xl bg-indigo-50 px-4 py-3">
              <Eyebrow>In short</Eyebrow>
              <p className="text-sm text-slate-800">{section.gist}</p>
            </div>
          )}
          <div className="mt-3 space-y-3">
            {section.lines.map((line) => (
              <div
                key={line.id}
                data-line={line.id}
                aria-current={line.id === focused ? "true" : undefined}
                className={`grid grid-cols-[3.5rem_1fr] gap-3 rounded-xl px-2 py-1 ${line.id === focused ? "bg-amber-50 ring-1 ring-amber-200" : ""}`}
              >
                <span className="pt-0.5 text-xs tabular-nums text-slate-400">{line.stamp}</span>
                <div>
                  <p className="leading-relaxed text-slate-800">
                    {line.speaker && <span className="mr-1 font-semibold text-slate-900">{line.speaker}:</span>}
                    <Marked pieces={line.pieces} />
                  </p>
                  {line.moments.map((m) => (
                    <p key={m.id} className="mt-1 text-sm text-slate-600">
                      <span aria-hidden="true" className="mr-1">
                        {marks[m.kind]}
                      </span>
                      {m.stamp} · {m.label}{" "}
                      <button type="button" className="font-semibold text-indigo-700 hover:underline" onClick={() => review.askAbout(m.question)}>
                        {m.ask}
                      </button>
                    </p>
                  ))}
                </div>
              </div>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

export function SearchField({ s, review }: { s: ReviewState; review: ReviewModel }) {
  return (
    <input
      type="search"
      aria-label="Search the lecture"
      placeholder="Search the lecture"
      value={s.query}
      onChange={(e) => review.setQuery(e.target.value)}
      className="w-full rounded-xl bg-white px-3 py-2 text-sm ring-1 ring-slate-200 focus:outline-none focus:ring-2 focus:ring-indigo-500"
    />
  );
}

export function TranscriptList(props: { s: ReviewState; d: Derived; review: ReviewModel; copied: boolean; onCopy(): void }) {
  const { s, d, review } = props;
  const { sections, focused } = useShown(s, d);
  const currentSection = sections.find((x) => x.lines.some((l) => l.id === focused))?.partId ?? null;
  const currentMoment = s.focusMs === null ? null : [...d.moments].reverse().find((m) => m.atMs <= s.focusMs!)?.id ?? null;
  return (
    <div className="space-y-4">
      <SearchField s={s} review={review} />
      <button type="button" onClick={props.onCopy} className="w-full rounded-xl bg-white px-3 py-2 text-sm font-semibold text-slate-800 ring-1 ring-slate-200 hover:bg-slate-50">
        {props.copied ? "Copied" : "Copy transcript"}
      </button>
      {d.parts.length > 0 && (
        <div>
          <Eyebrow>Parts</Eyebrow>
          <ol className="mt-2 space-y-1">
            {d.parts.map((p) => (
              <li key={p.id}>
                <button
                  type="button"
                  aria-current={currentSection === p.id ? "true" : undefined}
                  onClick={() => review.jumpTo(p.atMs)}
                  className={`flex w-full gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${currentSection === p.id ? "bg-white font-semibold shadow-sm" : "hover:bg-white/60"}`}
                >
                  <span className="text-slate-400">{p.number}</span>
                  <span className="text-slate-800">{p.title}</span>
                </button>
              </li>
            ))}
          </ol>
        </div>
      )}
      {d.moments.length > 0 && (
        <div>
          <Eyebrow>Moments</Eyebrow>
          <ul className="mt-2 space-y-1">
            {d.moments.map((m) => (
              <li key={m.id}>
                <button
                  type="button"
                  aria-current={currentMoment === m.id ? "true" : undefined}
                  onClick={() => review.jumpTo(m.atMs)}
                  className={`flex w-full gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${currentMoment === m.id ? "bg-white font-semibold shadow-sm" : "hover:bg-white/60"}`}
                >
                  <span aria-hidden="true">{marks[m.kind]}</span>
                  <span className="text-slate-800">
                    {m.stamp} · {m.label}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
