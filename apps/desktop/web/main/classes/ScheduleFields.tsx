import { useState } from "react";
import { useApp, useModel } from "../app/context";
import { Button, Label, Status } from "../app/ui";
import { DAY_NAMES, scheduleProblem, type ScheduleDraft } from "./schedule";
import { WEEKDAYS } from "./zone";

// The weekly schedule of the add form, the cover's inline form and the settings sheet.
export function ScheduleFields({ draft, onChange }: { draft: ScheduleDraft; onChange(patch: Partial<ScheduleDraft>): void }) {
  const [semester, setSemester] = useState(Boolean(draft.semesterStart || draft.semesterEnd));
  const problem = scheduleProblem(draft);
  const toggle = (day: (typeof WEEKDAYS)[number]) =>
    onChange({ days: draft.days.includes(day) ? draft.days.filter((d) => d !== day) : [...draft.days, day] });
  return (
    <div className="space-y-3">
      <fieldset>
        <legend className="mb-1 text-sm text-slate-600">Days it meets</legend>
        <div className="flex flex-wrap gap-1.5">
          {WEEKDAYS.map((day) => (
            <button
              key={day}
              type="button"
              aria-pressed={draft.days.includes(day)}
              onClick={() => toggle(day)}
              className={`rounded-full px-3 py-1.5 text-sm font-semibold ring-1 ${
                draft.days.includes(day) ? "bg-slate-900 text-white ring-slate-900" : "text-slate-700 ring-slate-300"
              }`}
            >
              {DAY_NAMES[day]}
            </button>
          ))}
        </div>
      </fieldset>
      {draft.days.length > 0 && (
        <>
          <div className="flex items-end gap-2">
            <label className="block">
              <Label>Starts</Label>
              <input type="time" value={draft.start} onChange={(e) => onChange({ start: e.target.value })} className="rounded-lg border border-slate-300 px-2 py-1.5" />
            </label>
            <span className="pb-2">–</span>
            <label className="block">
              <Label>Ends</Label>
              <input type="time" value={draft.end} onChange={(e) => onChange({ end: e.target.value })} className="rounded-lg border border-slate-300 px-2 py-1.5" />
            </label>
          </div>
          {problem && <p className="text-sm text-rose-700">{problem}</p>}
          <details open={semester} onToggle={(e) => setSemester((e.target as HTMLDetailsElement).open)}>
            <summary className="cursor-pointer text-sm font-semibold text-slate-700">Semester dates</summary>
            <div className="mt-2 flex flex-wrap gap-3">
              <label className="block">
                <Label>First day of the semester</Label>
                <input type="date" value={draft.semesterStart} onChange={(e) => onChange({ semesterStart: e.target.value })} className="rounded-lg border border-slate-300 px-2 py-1.5" />
              </label>
              <label className="block">
                <Label>Last day of the semester</Label>
                <input type="date" value={draft.semesterEnd} onChange={(e) => onChange({ semesterEnd: e.target.value })} className="rounded-lg border border-slate-300 px-2 py-1.5" />
              </label>
            </div>
          </details>
        </>
      )}
    </div>
  );
}

// The open schedule edit of the home store, with "Save" and "Cancel".
export function ScheduleEditor() {
  const { account } = useApp();
  const home = account().home;
  const edit = useModel(home.store).scheduleEdit;
  if (!edit) return null;
  return (
    <div className="space-y-3">
      <ScheduleFields draft={edit.draft} onChange={(p) => home.changeSchedule(p)} />
      <div className="flex items-center gap-2">
        <Button disabled={edit.saving} onClick={() => void home.saveSchedule()}>
          {edit.saving ? "Saving…" : "Save"}
        </Button>
        <Button kind="quiet" onClick={() => home.cancelSchedule()}>
          Cancel
        </Button>
      </div>
      <Status text={edit.status} />
    </div>
  );
}
