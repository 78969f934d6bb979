import { useEffect } from "react";
import type { Class, LectureSummary } from "../../shared/api";
import { dayLabel } from "../../shared/text/day-label";
import { stamp } from "../../shared/text/stamp";
import { useApp, useModel } from "../app/context";
import { slots } from "../app/slots";
import { Button, Card } from "../app/ui";
import { ClassCover } from "./ClassCover";
import { selectedClass } from "./derived";
import { highlight, queryStems } from "./search";
import { lengthText } from "./texts";

export function ClassPage() {
  const { account } = useApp();
  const s = useModel(account().home.store);
  const cls = selectedClass(s);
  if (!cls) return null;
  return (
    <div className="space-y-6">
      <ClassCover cls={cls} />
      {slots.NextSlides ? <slots.NextSlides cls={cls} /> : null}
      <Lectures cls={cls} />
      <ClassSearch cls={cls} />
    </div>
  );
}

const lectureLabel = (l: LectureSummary) => l.title || l.opening || "Nothing was said";

function Lectures({ cls }: { cls: Class }) {
  const { account, clock, app } = useApp();
  const home = account().home;
  const lectures = useModel(home.store).lectures;
  const items = lectures.classId === cls.id ? lectures.items : [];
  return (
    <Card>
      <h2 className="mb-2 text-lg font-bold">Lectures</h2>
      {items.length === 0 && lectures.status === "ready" && <p className="text-sm text-slate-600">Nothing recorded yet.</p>}
      {lectures.status === "unavailable" && (
        <p className="text-sm text-slate-600">
          The lectures could not be loaded.{" "}
          <Button kind="link" onClick={() => void home.loadLectures(cls.id)}>
            Try again
          </Button>
        </p>
      )}
      <ol className="divide-y divide-slate-100">
        {items.map((l, i) => (
          <li key={l.id}>
            <button
              type="button"
              className="flex w-full items-baseline gap-3 py-2 text-left"
              onClick={() => app.openLecture({ lectureId: l.id, classId: cls.id, title: cls.name })}
            >
              <span className="w-8 text-sm text-slate-400">{items.length - i}</span>
              <span className="flex-1 truncate font-semibold">{lectureLabel(l)}</span>
              {l.status === "live" && <span className="rounded-full bg-rose-600 px-2 text-xs font-bold text-white">Live</span>}
              <span className="text-sm text-slate-500">
                {dayLabel(l.date, clock.now())} · {lengthText(l.duration_ms)}
              </span>
            </button>
          </li>
        ))}
      </ol>
    </Card>
  );
}

function ClassSearch({ cls }: { cls: Class }) {
  const { account, app } = useApp();
  const search = account().search;
  const s = useModel(search.store);
  const lectures = useModel(account().home.store).lectures;
  useEffect(() => {
    if (search.store.getState().classId !== cls.id) search.open(cls.id);
  }, [search, cls.id]);
  const stems = queryStems(s.searched);
  const items = lectures.classId === cls.id ? lectures.items : [];
  const hitTitle = (lectureId: string) => {
    const i = items.findIndex((l) => l.id === lectureId);
    if (i < 0) return "A lecture";
    const l = items[i]!;
    return l.title ? `${items.length - i} · ${l.title}` : "A lecture";
  };
  return (
    <Card>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void search.search();
        }}
      >
        <input
          type="search"
          aria-label="Search this class"
          placeholder="Search this class"
          value={s.query}
          onChange={(e) => search.setQuery(e.target.value)}
          className="w-full rounded-xl border border-slate-300 px-3 py-2.5"
        />
      </form>
      {s.status === "idle" && s.query.trim() !== "" && <p className="mt-2 text-sm text-slate-500">Press Return to search.</p>}
      {s.status === "ready" && s.hits.length === 0 && <p className="mt-2 text-sm text-slate-500">Not said in this class.</p>}
      {s.status === "unavailable" && <p className="mt-2 text-sm text-rose-700">Search could not reach Velmora.</p>}
      {s.status === "ready" && (
        <ul className="mt-2 divide-y divide-slate-100">
          {s.hits.map((hit, i) => (
            <li key={`${hit.lecture_id}-${hit.start_ms}-${i}`}>
              <button
                type="button"
                className="w-full py-2 text-left"
                onClick={() => app.openLecture({ lectureId: hit.lecture_id, classId: cls.id, title: cls.name, anchorMs: hit.start_ms })}
              >
                <span className="text-xs text-slate-500">
                  {hitTitle(hit.lecture_id)} · {stamp(hit.start_ms)}
                </span>
                <span className="block text-sm">
                  {highlight(hit.text, stems).map((p, j) => (p.mark ? <mark key={j}>{p.text}</mark> : <span key={j}>{p.text}</span>))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
