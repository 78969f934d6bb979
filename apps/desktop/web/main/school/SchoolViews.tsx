import { useEffect, useRef, type ReactNode } from "react";
import type { LmsCourse } from "../../shared/api";
import { useModel } from "../app/context";
import { Button, Status } from "../app/ui";
import { scheduleText } from "../classes/schedule";
import { isAdded, lmsName, viewKind, type SchoolModel } from "./school-model";

// The views of the school import: the steps in the browser, the reassurance, and the course list.

export function BrowserSteps({ model }: { model: SchoolModel }) {
  const s = useModel(model.store);
  const paired = s.lms?.paired === true;
  const name = lmsName(s.lms?.lms);
  return (
    <div>
      <p className="mb-2 text-sm font-semibold text-slate-500">In your browser</p>
      <ol className="space-y-2">
        <li className="flex items-center gap-3">
          <span aria-hidden>🌐</span>
          <span className={paired ? "text-slate-400" : "font-semibold"}>{paired ? "Extension added" : "Add the extension"}</span>
          {!paired && (
            <Button kind="link" onClick={() => void model.connect()}>
              Open again
            </Button>
          )}
        </li>
        <li className="flex items-center gap-3">
          <span aria-hidden>🎓</span>
          <span className={paired ? "font-semibold" : "text-slate-500"}>Open {name} and click Allow</span>
        </li>
      </ol>
    </div>
  );
}

export function Reassurance() {
  return (
    <p className="text-sm text-slate-600">
      Only reads: it's just you opening your courses.
      <br />
      <span className="text-slate-500">Nothing is posted, no one is notified.</span>
    </p>
  );
}

export const foundTitle = (n: number) => `Found ${n} ${n === 1 ? "class" : "classes"}.`;

function facts(course: LmsCourse): string {
  const parts: string[] = [];
  const [first, ...others] = course.teachers;
  if (first) parts.push(others.length > 0 ? `${first} +${others.length}` : first);
  if (course.schedule) parts.push(scheduleText(course.schedule));
  return parts.join(" · ");
}

export function CourseList({ model }: { model: SchoolModel }) {
  const s = useModel(model.store);
  if (!s.lms) return null;
  const name = lmsName(s.lms.lms);
  const group = (title: string, courses: LmsCourse[]): ReactNode =>
    courses.length > 0 && (
      <div>
        <p className="mb-1 text-xs font-semibold uppercase text-slate-500">{title}</p>
        <ul className="divide-y divide-slate-100">
          {courses.map((c) => {
            const added = isAdded(c) || (s.phase === "done" && s.picked.includes(c.lms_id));
            return (
              <li key={c.lms_id} className="flex items-center gap-3 py-2">
                {added ? (
                  <span className="w-16 text-sm font-semibold text-green-700">Added</span>
                ) : (
                  <input type="checkbox" aria-label={c.suggested_name} checked={s.picked.includes(c.lms_id)} onChange={() => model.toggle(c.lms_id)} className="h-4 w-4" />
                )}
                <div>
                  <p className="font-semibold">{c.suggested_name}</p>
                  <p className="text-xs text-slate-500">{facts(c)}</p>
                  {!added && c.match_class_id && <p className="text-xs text-indigo-700">Joins your class</p>}
                </div>
              </li>
            );
          })}
        </ul>
      </div>
    );
  return (
    <div className="space-y-3">
      <p className="text-sm font-semibold">Courses found in {name}</p>
      {group("This term", s.lms.courses.filter((c) => c.current))}
      {group("Past terms", s.lms.courses.filter((c) => !c.current))}
    </div>
  );
}

export function allAdded(model: SchoolModel): boolean {
  const s = model.store.getState();
  if (!s.lms) return false;
  return s.lms.courses.every((c) => isAdded(c) || (s.phase === "done" && s.picked.includes(c.lms_id)));
}

// The import page of the add-class form. While it shows, the model hears the extension's links
// (its "skip" goes back to the form) and the student's return to the window.
export function SchoolImportPage({ model, onBack }: { model: SchoolModel; onBack(): void }) {
  const s = useModel(model.store);
  const back = useRef(onBack);
  back.current = onBack;
  useEffect(() => {
    model.open(() => back.current());
    return () => model.close();
  }, [model]);
  const found = viewKind(s.phase) === "found";
  const n = s.lms?.courses.length ?? 0;
  return (
    <div className="space-y-5">
      <Button kind="link" onClick={onBack}>
        ‹ Add a class
      </Button>
      <h1 className="text-3xl font-bold">{found ? foundTitle(n) : "Bring your classes."}</h1>
      <p className="text-slate-600">{found ? `From ${lmsName(s.lms?.lms)}.` : `From ${lmsName(s.lms?.lms)}, in one click.`}</p>
      {found ? <CourseList model={model} /> : s.phase === "waiting" ? <BrowserSteps model={model} /> : <Reassurance />}
      <Status text={s.problem} />
      <div className="flex flex-wrap gap-2">
        {found && !allAdded(model) && (
          <Button disabled={s.picked.length === 0 || s.phase !== "found"} onClick={() => void model.importPicked()}>
            Add these
          </Button>
        )}
        {!found && s.phase !== "waiting" && (
          <Button disabled={s.phase === "opening"} onClick={() => void model.connect()}>
            Connect
          </Button>
        )}
        {s.lms?.paired && (
          <Button kind="quiet" onClick={() => void model.disconnect()}>
            Disconnect
          </Button>
        )}
      </div>
    </div>
  );
}
