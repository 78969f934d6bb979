import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useApp, useModel } from "../app/context";
import { Button, Label, Status } from "../app/ui";
import { DAY_NAMES, scheduleProblem, type ScheduleDraft } from "./schedule";
import { localHour12, readDay, readTime, showTime, stepTime } from "./time-text";
import { WEEKDAYS } from "./zone";

const fieldLook = "w-28 rounded-lg border border-slate-300 px-2 py-1.5 tabular-nums";

// A text field that hands the draft what it reads from the student's typing (`read`), or the text
// itself when it reads as nothing (the draft's check then names the problem), and shows the draft's
// value again in its own form when the field is left. A value changed from outside replaces the text.
function useTyped(value: string, onValue: (value: string) => void, read: (text: string) => string | null, show: (value: string) => string) {
  const [text, setText] = useState(() => show(value));
  const sent = useRef(value);
  useEffect(() => {
    if (value !== sent.current) {
      sent.current = value;
      setText(show(value));
    }
  }, [value, show]);
  const hand = (next: string) => {
    const trimmed = next.trim();
    const value = trimmed === "" ? "" : (read(trimmed) ?? trimmed);
    sent.current = value;
    onValue(value);
  };
  return {
    text,
    type(next: string) {
      setText(next);
      hand(next);
    },
    set(value: string) {
      sent.current = value;
      setText(show(value));
      onValue(value);
    },
    settle() {
      const known = read(text.trim());
      if (known !== null) setText(show(known));
    },
  };
}

// A time of day: "14:00", "1400", "2:00 PM", "2pm"; the arrow keys move it by 5 minutes, Page Up and
// Page Down by an hour.
function TimeField({ label, value, hour12, onValue }: { label: string; value: string; hour12: boolean; onValue(value: string): void }) {
  const show = (v: string) => showTime(v, hour12);
  const field = useTyped(value, onValue, readTime, show);
  const step = { ArrowUp: 5, ArrowDown: -5, PageUp: 60, PageDown: -60 } as Record<string, number>;
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const by = step[e.key];
    if (by === undefined || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const next = stepTime(readTime(field.text) ?? value, by) ?? (by > 0 ? "00:00" : "23:55");
    field.set(next);
  };
  return (
    <label className="block">
      <Label>{label}</Label>
      <input
        type="text"
        value={field.text}
        placeholder={hour12 ? "9:00 AM" : "09:00"}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => field.type(e.target.value)}
        onBlur={field.settle}
        onKeyDown={onKeyDown}
        className={fieldLook}
      />
    </label>
  );
}

// A calendar day as "YYYY-MM-DD"; empty is no day.
function DayField({ label, value, onValue }: { label: string; value: string; onValue(value: string): void }) {
  const field = useTyped(value, onValue, readDay, (v) => v);
  return (
    <label className="block">
      <Label>{label}</Label>
      <input
        type="text"
        value={field.text}
        placeholder="YYYY-MM-DD"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => field.type(e.target.value)}
        onBlur={field.settle}
        className={`${fieldLook} w-36`}
      />
    </label>
  );
}

// The weekly schedule of the add form, the cover's inline form and the settings sheet. `hour12`
// (the computer's clock by default) chooses how the times show; typing takes either form.
export function ScheduleFields({ draft, onChange, hour12 }: { draft: ScheduleDraft; onChange(patch: Partial<ScheduleDraft>): void; hour12?: boolean }) {
  const [twelve] = useState(() => hour12 ?? localHour12());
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
            <TimeField label="Starts" value={draft.start} hour12={twelve} onValue={(start) => onChange({ start })} />
            <span className="pb-2">–</span>
            <TimeField label="Ends" value={draft.end} hour12={twelve} onValue={(end) => onChange({ end })} />
          </div>
          {problem && <p className="text-sm text-rose-700">{problem}</p>}
          <details open={semester} onToggle={(e) => setSemester((e.target as HTMLDetailsElement).open)}>
            <summary className="cursor-pointer text-sm font-semibold text-slate-700">Semester dates</summary>
            <div className="mt-2 flex flex-wrap gap-3">
              <DayField label="First day of the semester" value={draft.semesterStart} onValue={(semesterStart) => onChange({ semesterStart })} />
              <DayField label="Last day of the semester" value={draft.semesterEnd} onValue={(semesterEnd) => onChange({ semesterEnd })} />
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
