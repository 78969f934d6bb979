import { useEffect, useState } from "react";
import { useApp, useModel } from "../app/context";
import { useLive } from "../app/live";
import { Button } from "../app/ui";
import { noticeTimers } from "./model";

// The three views of updates: the notice over everything, the navigation's "Update now", and the
// settings' version row.

const reducedMotion = () =>
  typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

export function UpdateNotice() {
  const { updates, clock } = useApp();
  const s = useModel(updates.store);
  const kind = s.updating !== null ? "updating" : s.updated ? "updated" : null;
  const [fading, setFading] = useState(false);
  useEffect(() => {
    setFading(false);
    if (kind === null) return;
    return noticeTimers(clock, kind, reducedMotion(), {
      seen: () => updates.seen(),
      fade: () => setFading(true),
      dismiss: () => updates.dismiss(),
    });
  }, [kind, clock, updates]);
  if (kind === "updating") {
    return (
      <div role="status" aria-busy="true" className="fixed inset-x-0 top-3 z-50 mx-auto flex w-fit items-center gap-3 rounded-full bg-slate-900 px-5 py-2.5 text-sm font-semibold text-white shadow-lg">
        <span aria-hidden className="h-5 w-5 rounded-full bg-amber-300" />
        Updating to {s.updating}…
      </div>
    );
  }
  if (kind === "updated") {
    return (
      <button
        type="button"
        aria-label={`Updated to ${s.updated}. Dismiss`}
        onClick={() => updates.dismiss()}
        className={`fixed inset-x-0 top-3 z-50 mx-auto w-fit rounded-full bg-slate-900 px-5 py-2.5 text-sm font-semibold text-white shadow-lg transition-opacity duration-[620ms] motion-reduce:duration-[240ms] ${fading ? "opacity-0" : "opacity-100"}`}
      >
        Updated to {s.updated}
      </button>
    );
  }
  return null;
}

export function UpdateButton() {
  const { updates } = useApp();
  const s = useModel(updates.store);
  if (s.offered === null) return null;
  const busy = s.updating !== null;
  return (
    <Button
      kind="light"
      aria-label={busy ? "Restarting to update Velmora" : "Restart to update Velmora"}
      disabled={busy}
      onClick={() => void updates.update()}
      className="ring-1 ring-slate-200"
    >
      {busy ? "Updating…" : "Update now"}
    </Button>
  );
}

export function versionText(s: { looking: boolean; offered: string | null; version: string | null; latest: boolean }, live: boolean): string {
  if (s.looking) return "Looking…";
  if (s.offered !== null) return `${s.offered} is ready${live ? " · After class" : ""}`;
  if (s.version !== null) return s.latest ? `${s.version} · Up to date` : s.version;
  return "Development build";
}

export function VersionRow() {
  const { updates } = useApp();
  const s = useModel(updates.store);
  const live = useLive();
  return (
    <div className="flex items-center justify-between gap-4 py-3">
      <div>
        <p className="font-semibold">Version</p>
        <p className="text-sm text-slate-500">{versionText(s, live)}</p>
        {s.version === null && !s.looking && s.offered === null && (
          <p className="text-xs text-slate-500">This build does not look for newer versions.</p>
        )}
      </div>
      {s.offered !== null ? (
        !live && (
          <Button kind="quiet" aria-busy={s.updating !== null} disabled={s.updating !== null} onClick={() => void updates.update()}>
            Update
          </Button>
        )
      ) : (
        <Button kind="quiet" disabled={s.looking || s.version === null} onClick={() => void updates.lookNow()}>
          Look for a newer version
        </Button>
      )}
    </div>
  );
}
