import { useApp, useModel } from "../app/context";
import { Button, Card, Label, Status } from "../app/ui";
import { greeting } from "./texts";
import { ScheduleFields } from "./ScheduleFields";

export function AddClassForm({ onImport }: { onImport(): void }) {
  const { account, identity, clock, zone } = useApp();
  const home = account().home;
  const s = useModel(home.store);
  const name = useModel(identity.store).name;
  const first = s.classes.length === 0;
  return (
    <Card className="space-y-5">
      <div>
        <h2 className="text-2xl font-bold">{first ? greeting(clock.now(), zone(), name) : "Add a class"}</h2>
        <p className="text-slate-600">{first ? "Add the class you are about to sit in. It takes ten seconds." : "Its name, and when it meets."}</p>
      </div>
      <div className="flex items-center justify-between rounded-2xl bg-slate-50 p-4 ring-1 ring-slate-200">
        <div>
          <Label>From Canvas or Blackboard</Label>
          <p className="font-semibold">Import from Canvas or Blackboard</p>
          <p className="text-sm text-slate-600">Your courses, in one click.</p>
        </div>
        <Button kind="quiet" className="ring-1 ring-slate-300" onClick={onImport}>
          Import
        </Button>
      </div>
      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void home.saveClass();
        }}
      >
        <label className="block">
          <span className="text-sm font-semibold">Class</span>
          <input
            value={s.draft.name}
            maxLength={80}
            placeholder="For example, Linear Algebra"
            onChange={(e) => home.editDraft({ name: e.target.value })}
            className="mt-1 w-full rounded-xl border border-slate-300 px-3 py-2.5"
          />
          <span className="text-xs text-slate-500">Required · up to 80 characters</span>
        </label>
        <div>
          <p className="mb-2 text-sm font-semibold">
            When it meets <span className="font-normal text-slate-500">Optional</span>
          </p>
          <ScheduleFields draft={s.draft.schedule} onChange={(p) => home.editDraft({ schedule: p })} />
        </div>
        <div className="flex gap-2">
          <Button type="submit" disabled={s.saving}>
            {s.saving ? "Adding…" : "Add class"}
          </Button>
          {!first && (
            <Button kind="quiet" onClick={() => home.cancelAdding()}>
              Cancel
            </Button>
          )}
        </div>
        <Status text={s.addStatus} />
      </form>
    </Card>
  );
}
