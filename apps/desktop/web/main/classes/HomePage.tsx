import type { Class, Followup } from "../../shared/api";
import { dayLabel } from "../../shared/text/day-label";
import { useApp, useModel } from "../app/context";
import { Button, Card } from "../app/ui";
import { ClassCover } from "./ClassCover";
import { countFact, hasNothingYet, latestOf, lectureTitle, selectedClass, todosOf } from "./derived";
import { glyphOf } from "./looks";
import { greeting, lengthText } from "./texts";

export function todoFact(item: Followup, now: number, className: string | null): string {
  const label = dayLabel(item.date, now);
  const said = `Said ${label === "Today" || label === "Yesterday" ? label.toLowerCase() : label}`;
  return className === null ? said : `${className} · ${said}`;
}

export function TodoRow({ item, className }: { item: Followup; className: string | null }) {
  const { account, clock, app } = useApp();
  const home = account().home;
  const pending = useModel(home.store).followups.pending.includes(item.id);
  const title = home.store.getState().classes.find((c) => c.id === item.class_id)?.name ?? "Recorded class";
  return (
    <li className="flex items-start gap-3 py-2">
      <input
        type="checkbox"
        aria-label={item.text}
        className="mt-1 h-4 w-4"
        checked={item.completed}
        disabled={pending}
        onChange={(e) => void home.completeFollowup(item, e.target.checked)}
      />
      <button
        type="button"
        className="text-left"
        onClick={() => app.openLecture({ lectureId: item.lecture_id, classId: item.class_id, title, anchorMs: item.anchor_ms })}
      >
        <span className={item.completed ? "text-slate-400 line-through" : ""}>{item.text}</span>
        <span className="block text-xs text-slate-500">{todoFact(item, clock.now(), className)}</span>
      </button>
    </li>
  );
}

export function HomePage({ onAdd }: { onAdd(): void }) {
  const { account, identity, clock, zone, app } = useApp();
  const home = account().home;
  const s = useModel(home.store);
  const name = useModel(identity.store).name;
  const cls = selectedClass(s);
  return (
    <div className="space-y-6">
      <h1 className="text-3xl font-bold">{greeting(clock.now(), zone(), name)}</h1>
      <nav aria-label="Choose a class" className="flex flex-wrap gap-2">
        {s.classes.map((c) => (
          <button
            key={c.id}
            type="button"
            aria-current={c.id === s.selectedId}
            onClick={() => home.select(c.id)}
            className={`rounded-full px-4 py-2 text-sm font-semibold ring-1 ${c.id === s.selectedId ? "bg-slate-900 text-white ring-slate-900" : "ring-slate-300"}`}
          >
            <span aria-hidden>{glyphOf(c.symbol)} </span>
            {c.name}
          </button>
        ))}
        <button type="button" className="rounded-full px-4 py-2 text-sm font-semibold text-indigo-700 ring-1 ring-indigo-200" onClick={onAdd}>
          Add a class
        </button>
      </nav>
      {cls && <ClassCover cls={cls} />}
      {cls && !hasNothingYet(s, cls.id) && <ClassToday cls={cls} onAll={() => app.setScreen("followups")} />}
    </div>
  );
}

function ClassToday({ cls, onAll }: { cls: Class; onAll(): void }) {
  const { account, clock, app } = useApp();
  const s = useModel(account().home.store);
  const todos = todosOf(s, cls.id).slice(0, 3);
  const last = latestOf(s, cls.id);
  const lectures = s.lectures.classId === cls.id && s.lectures.status === "ready" ? s.lectures.items : null;
  const open = (how: "open" | "recap" | "quiz") => {
    if (!last) return;
    const target = { lectureId: last.id, classId: cls.id, title: cls.name, ...(how === "open" ? {} : { part: how }) };
    app.openLecture(target, how);
  };
  return (
    <div className="grid gap-4 md:grid-cols-2">
      <Card>
        <div className="flex items-center justify-between">
          <h2 className="text-lg font-bold">To do</h2>
          <Button kind="link" onClick={onAll}>
            View all
          </Button>
        </div>
        {s.followups.status === "unavailable" ? (
          <p className="text-sm text-slate-600">{s.followups.error}</p>
        ) : todos.length === 0 ? (
          <p className="text-sm text-slate-600">Nothing to do.</p>
        ) : (
          <ul>
            {todos.map((t) => (
              <TodoRow key={t.id} item={t} className={null} />
            ))}
          </ul>
        )}
      </Card>
      <Card>
        <div className="flex items-center justify-between">
          <h2 className="text-lg font-bold">Last lecture</h2>
          <Button kind="link" onClick={() => app.setScreen("class")}>
            {lectures ? `All ${lectures.length}` : "All lectures"}
          </Button>
        </div>
        {s.latest.status === "unavailable" ? (
          <p className="text-sm text-slate-600">The last lecture could not be loaded.</p>
        ) : !last ? (
          <p className="text-sm text-slate-600">Nothing recorded yet.</p>
        ) : (
          <div className="space-y-3">
            <button type="button" className="text-left" onClick={() => open("open")}>
              <span className="block font-semibold">{lectureTitle(last)}</span>
              <span className="text-sm text-slate-500">
                {dayLabel(last.date, clock.now())} · {lengthText(last.duration_ms)}
              </span>
            </button>
            <div className="flex gap-2">
              <Button kind="quiet" className="ring-1 ring-slate-300" onClick={() => open("recap")}>
                Recap {countFact(last.idea_count, "idea") && <span className="text-slate-500">{countFact(last.idea_count, "idea")}</span>}
              </Button>
              <Button kind="quiet" className="ring-1 ring-slate-300" onClick={() => open("quiz")}>
                Quiz me {countFact(last.term_count, "term") && <span className="text-slate-500">{countFact(last.term_count, "term")}</span>}
              </Button>
            </div>
          </div>
        )}
      </Card>
    </div>
  );
}
