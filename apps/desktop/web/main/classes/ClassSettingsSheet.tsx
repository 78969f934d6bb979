import { useEffect, useState } from "react";
import { useApp, useModel } from "../app/context";
import { Button, Label, Status } from "../app/ui";
import { COLORS, MODES, SYMBOLS, TONES } from "./looks";
import { scheduleText } from "./schedule";
import { ScheduleEditor } from "./ScheduleFields";

export function deleteQuestion(name: string, count: number | null): string {
  if (count === null) return `Delete ${name} and its lectures?`;
  if (count === 0) return `Delete ${name}?`;
  return `Delete ${name} and its ${count} lecture${count === 1 ? "" : "s"}?`;
}

// Made anew at each opening (and for each class), so that nothing of an earlier opening, such as
// the delete question, is carried over.
export function ClassSettingsSheet() {
  const { account } = useApp();
  const s = useModel(account().home.store);
  const sheet = s.settings;
  if (!sheet || !s.classes.some((c) => c.id === sheet.classId)) return null;
  return <OpenSheet key={sheet.classId} />;
}

function OpenSheet() {
  const { account } = useApp();
  const home = account().home;
  const s = useModel(home.store);
  const sheet = s.settings;
  const cls = sheet ? s.classes.find((c) => c.id === sheet.classId) : undefined;
  const [name, setName] = useState(cls?.name ?? "");
  const [asking, setAsking] = useState(false);
  useEffect(() => setName(cls?.name ?? ""), [cls?.name]);
  if (!sheet || !cls) return null;
  const edit = s.scheduleEdit?.classId === cls.id ? s.scheduleEdit : null;
  const count = s.lectures.classId === cls.id && s.lectures.status === "ready" ? s.lectures.items.length : null;
  const commitName = () => {
    const trimmed = name.trim();
    if (!trimmed) return setName(cls.name);
    if (trimmed !== cls.name) void home.renameClass(cls.id, trimmed);
  };
  return (
    <div className="fixed inset-0 z-20 flex items-end justify-center bg-slate-900/30 sm:items-center">
      <div role="dialog" aria-modal="true" aria-labelledby="sheet-title" className="max-h-full w-full max-w-lg overflow-auto rounded-t-3xl bg-white p-6 sm:rounded-3xl">
        <div className="mb-4 flex items-center justify-between">
          <h2 id="sheet-title" className="text-xl font-bold">
            Class settings
          </h2>
          <Button kind="quiet" aria-label="Close" onClick={() => home.closeSettings()}>
            ✕
          </Button>
        </div>
        {edit ? (
          <ScheduleEditor />
        ) : (
          <div className="space-y-5">
            <label className="block">
              <Label>Name</Label>
              <input
                value={name}
                maxLength={80}
                onChange={(e) => setName(e.target.value)}
                onBlur={commitName}
                onKeyDown={(e) => e.key === "Enter" && commitName()}
                className="mt-1 w-full rounded-xl border border-slate-300 px-3 py-2"
              />
            </label>
            <fieldset>
              <legend><Label>Color</Label></legend>
              <div className="mt-1 flex flex-wrap gap-2">
                {COLORS.map((c) => (
                  <button key={c.value} type="button" aria-label={c.label} aria-pressed={cls.color === c.value} onClick={() => void home.setLook(cls.id, { color: c.value, symbol: cls.symbol })} className={`h-8 w-8 rounded-full ${c.swatch} ${cls.color === c.value ? "ring-4 ring-slate-300" : ""}`} />
                ))}
              </div>
            </fieldset>
            <fieldset>
              <legend><Label>Symbol</Label></legend>
              <div className="mt-1 flex flex-wrap gap-2">
                {SYMBOLS.map((sym) => (
                  <button key={sym.value} type="button" aria-label={sym.label} aria-pressed={cls.symbol === sym.value} onClick={() => void home.setLook(cls.id, { color: cls.color, symbol: sym.value })} className={`h-9 min-w-9 rounded-xl px-2 ring-1 ${cls.symbol === sym.value ? "bg-slate-900 text-white ring-slate-900" : "ring-slate-300"}`}>
                    {sym.glyph}
                  </button>
                ))}
              </div>
            </fieldset>
            <div>
              <Label>When it meets</Label>
              <Button kind="link" onClick={() => home.editSchedule(cls.id)}>
                {cls.schedule ? scheduleText(cls.schedule) : "Add when it meets"}
              </Button>
            </div>
            <fieldset>
              <legend><Label>Class type</Label></legend>
              <p className="text-sm text-slate-600">{MODES.find((m) => m.value === cls.mode)?.fact}</p>
              <div className="mt-1 flex gap-2">
                {MODES.map((m) => (
                  <button key={m.value} type="button" aria-pressed={cls.mode === m.value} onClick={() => void home.setMode(cls.id, m.value)} className={`rounded-full px-3 py-1.5 text-sm font-semibold ring-1 ${cls.mode === m.value ? "bg-slate-900 text-white ring-slate-900" : "ring-slate-300"}`}>
                    {m.label}
                  </button>
                ))}
              </div>
            </fieldset>
            <fieldset>
              <legend><Label>Answer tone</Label></legend>
              <p className="text-sm text-slate-600">How its answers are worded</p>
              <div className="mt-1 grid grid-cols-2 gap-2">
                {TONES.map((t) => (
                  <button key={t.value} type="button" aria-pressed={cls.tone === t.value} onClick={() => void home.setTone(cls.id, t.value)} className={`rounded-2xl p-2 text-left text-sm ring-1 ${cls.tone === t.value ? "bg-slate-900 text-white ring-slate-900" : "ring-slate-300"}`}>
                    <span className="block font-semibold">{t.label}</span>
                    {t.fact}
                  </button>
                ))}
              </div>
            </fieldset>
            <Status text={sheet.status} />
            <footer className="border-t border-slate-100 pt-4">
              {asking ? (
                <div className="space-y-2">
                  <p className="font-semibold">{deleteQuestion(cls.name, count)}</p>
                  <div className="flex gap-2">
                    <Button kind="quiet" onClick={() => setAsking(false)}>
                      Cancel
                    </Button>
                    <Button kind="danger" className="ring-1 ring-rose-300" disabled={sheet.deleting} onClick={() => void home.deleteClass(cls.id)}>
                      {sheet.deleting ? "Deleting…" : "Delete"}
                    </Button>
                  </div>
                </div>
              ) : (
                <Button kind="danger" onClick={() => setAsking(true)}>
                  Delete class
                </Button>
              )}
            </footer>
          </div>
        )}
      </div>
    </div>
  );
}
