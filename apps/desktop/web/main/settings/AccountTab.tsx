import { useState } from "react";
import { useApp, useModel } from "../app/context";
import { useLive } from "../app/live";
import { Button } from "../app/ui";
import { Section } from "./controls";
import { accountInitial } from "./sheet";

export function fullName(form: { first: string; last: string }): string {
  return [form.first.trim(), form.last.trim()].filter(Boolean).join(" ");
}

export function AccountTab({ onSignOut }: { onSignOut(): Promise<string | null> }) {
  const { account, auth, identity } = useApp();
  const { account: model, name } = account().settings;
  const s = useModel(model.store);
  const n = useModel(name.store);
  const email = useModel(identity.store).email;
  const live = useLive();
  const full = fullName(n.form);
  const [signOutStatus, setSignOutStatus] = useState<string | null>(null);
  return (
    <div className="space-y-6">
      <div className="flex items-center gap-4">
        <span aria-hidden className="flex h-12 w-12 items-center justify-center rounded-full bg-indigo-600 text-lg font-bold text-white">
          {accountInitial(full, email)}
        </span>
        <div>
          <p className="text-lg font-bold">{full}</p>
          {email && <p className="text-sm text-slate-500">{email}</p>}
        </div>
        {auth.required && !live && (
          <Button kind="quiet" className="ml-auto" onClick={() => void onSignOut().then(setSignOutStatus)}>
            Sign out
          </Button>
        )}
      </div>
      {signOutStatus && (
        <p role="status" className="text-sm text-rose-700">
          {signOutStatus}
        </p>
      )}
      <Section title="Your data">
        <div className="flex flex-wrap gap-2 py-3">
          <Button kind="quiet" disabled={s.downloading} onClick={() => void model.download()}>
            Download my data
          </Button>
          {auth.required && (
            <Button kind="danger" onClick={() => model.askDelete()}>
              Delete account
            </Button>
          )}
        </div>
      </Section>
      {s.asking && (
        <div role="alertdialog" aria-labelledby="delete-title" className="space-y-3 rounded-2xl bg-rose-50 p-4 ring-1 ring-rose-200">
          <p id="delete-title" className="font-bold">
            Delete your account?
          </p>
          <p className="text-sm text-slate-700">Your classes, lectures and notes go with it. This can’t be undone.</p>
          <div className="flex gap-2">
            <Button kind="quiet" disabled={s.deleting} onClick={() => model.cancelDelete()}>
              Cancel
            </Button>
            <Button kind="danger" disabled={s.deleting} onClick={() => void model.confirmDelete()}>
              {s.deleting ? "Deleting…" : "Delete"}
            </Button>
          </div>
        </div>
      )}
      {s.note && <p role="status" className="text-sm text-slate-700">{s.note}</p>}
    </div>
  );
}
