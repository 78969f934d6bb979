import { useEffect, useState } from "react";
import { dayLabel } from "../../shared/text/day-label";
import { useApp, useModel } from "../app/context";
import { Button, Status } from "../app/ui";
import { BrowserSteps, CourseList, Reassurance, allAdded } from "../school/SchoolViews";
import { lmsName, syncText, viewKind } from "../school/school-model";
import { Section } from "./controls";

const hostOf = (origin: string | null) => {
  if (!origin) return null;
  try {
    return new URL(origin).host;
  } catch {
    return null;
  }
};

export function SchoolTab() {
  const { account, clock } = useApp();
  const school = account().settings.school;
  const s = useModel(school.store);
  const [picking, setPicking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const name = lmsName(s.lms?.lms);
  const n = s.lms?.courses.length ?? 0;
  // An import that went through leaves the picking list for the school's row.
  useEffect(() => {
    if (s.phase === "done") setPicking(false);
  }, [s.phase]);

  if (viewKind(s.phase) === "found" && picking) {
    return (
      <div className="space-y-4">
        <h3 className="text-lg font-bold">Found {n} classes in {name}</h3>
        <CourseList model={school} />
        <Status text={s.problem} />
        <div className="flex gap-2">
          {!allAdded(school) && (
            <Button disabled={s.picked.length === 0 || s.phase !== "found"} onClick={() => void school.importPicked()}>
              Add these
            </Button>
          )}
          <Button kind="quiet" onClick={() => setPicking(false)}>
            Done
          </Button>
        </div>
      </div>
    );
  }

  const disconnect = confirming ? (
    <span className="flex items-center gap-2">
      <Button kind="danger" onClick={() => void school.disconnect().then(() => setConfirming(false))}>
        Disconnect
      </Button>
      <Button kind="quiet" onClick={() => setConfirming(false)}>
        Cancel
      </Button>
    </span>
  ) : (
    <Button kind="quiet" onClick={() => setConfirming(true)}>
      Disconnect
    </Button>
  );

  if (viewKind(s.phase) === "found") {
    const host = hostOf(s.lms?.origin ?? null);
    return (
      <div className="space-y-4">
        <Section title="School">
          <div className="space-y-3 py-3">
            <div>
              <p className="font-semibold">{host ? `${name} · ${host}` : name}</p>
              <p className="text-sm text-slate-500">
                {syncText(s.lms?.last_sync_at ?? null, clock.now(), dayLabel)} · {n} {n === 1 ? "course" : "courses"}
              </p>
            </div>
            <div className="flex flex-wrap gap-2">
              <Button kind="quiet" disabled={s.updating} onClick={() => void school.update()}>
                Update
              </Button>
              <Button kind="quiet" onClick={() => setPicking(true)}>
                Pick classes
              </Button>
              {disconnect}
            </div>
          </div>
        </Section>
        <Status text={s.problem} />
      </div>
    );
  }

  return (
    <div className="space-y-4">
      <Section title="School">
        <div className="space-y-3 py-3">
          <div>
            <p className="font-semibold">{name}</p>
            <p className="text-sm text-slate-500">Bring your classes in</p>
          </div>
          <div className="flex flex-wrap gap-2">
            {s.phase !== "waiting" && (
              <Button disabled={s.phase === "opening"} onClick={() => void school.connect()}>
                Connect
              </Button>
            )}
            {s.lms?.paired && disconnect}
          </div>
          {s.phase === "waiting" && <BrowserSteps model={school} />}
        </div>
      </Section>
      <Status text={s.problem} />
      <Reassurance />
    </div>
  );
}
