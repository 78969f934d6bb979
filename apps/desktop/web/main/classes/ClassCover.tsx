import type { Class } from "../../shared/api";
import { useApp, useModel } from "../app/context";
import { slots } from "../app/slots";
import { Button } from "../app/ui";
import { glyphOf, swatchOf } from "./looks";
import { scheduleText } from "./schedule";
import { ScheduleEditor } from "./ScheduleFields";

// A class's cover: its look and name, when it meets, "Edit class" and the record button.
export function ClassCover({ cls }: { cls: Class }) {
  const { account } = useApp();
  const home = account().home;
  const s = useModel(home.store);
  const editing = s.scheduleEdit?.classId === cls.id && !s.settings;
  const Record = slots.RecordButton;
  return (
    <section className={`rounded-3xl p-6 text-white ${swatchOf(cls.color)}`}>
      <div className="flex items-start justify-between gap-4">
        <div>
          <span aria-hidden className="text-3xl">
            {glyphOf(cls.symbol)}
          </span>
          <h2 className="mt-2 text-2xl font-bold">{cls.name}</h2>
          <p className="mt-1 text-sm">
            {cls.schedule ? (
              <>
                When it meets: {scheduleText(cls.schedule)}.{" "}
                <button type="button" className="font-semibold underline" onClick={() => home.editSchedule(cls.id)}>
                  Change
                </button>
              </>
            ) : (
              <button type="button" className="font-semibold underline" onClick={() => home.editSchedule(cls.id)}>
                Add when it meets
              </button>
            )}
          </p>
        </div>
        <Button kind="quiet" className="bg-white/20 text-white hover:bg-white/30" onClick={() => home.openSettings(cls.id)}>
          Edit class
        </Button>
      </div>
      {editing && (
        <div className="mt-4 rounded-2xl bg-white p-4 text-slate-900">
          <ScheduleEditor />
        </div>
      )}
      <div className="mt-5">{Record ? <Record cls={cls} /> : <RecordPlaceholder />}</div>
    </section>
  );
}

// Without the live lecture registered (screens tried alone), the button is shown but starts nothing.
function RecordPlaceholder() {
  return (
    <Button kind="light" disabled>
      Start recording
    </Button>
  );
}
