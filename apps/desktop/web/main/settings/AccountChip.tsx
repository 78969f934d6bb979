import { useState } from "react";
import { useApp, useModel } from "../app/context";
import { Button } from "../app/ui";
import { UpdateButton } from "../updates/views";
import { fullName } from "./AccountTab";
import { accountInitial } from "./sheet";

// The navigation bar's corner: "Update now" when an update is ready, and the account chip with
// its menu.
export function AccountChip({ onSignOut }: { onSignOut(): Promise<string | null> }) {
  const { identity, auth, account, settings, platform, usage } = useApp();
  const id = useModel(identity.store);
  const form = useModel(account().settings.name.store).form;
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const display = id.name;
  const full = fullName(form) || display || "";
  return (
    <div className="relative flex items-center gap-2">
      <UpdateButton />
      {display && (
        <button
          type="button"
          aria-haspopup="menu"
          aria-expanded={open}
          aria-label={`${display}: account and Settings`}
          onClick={() => setOpen(!open)}
          className="flex items-center gap-2 rounded-full py-1 pl-1 pr-3 text-sm font-semibold hover:bg-slate-100"
        >
          <span aria-hidden className="flex h-7 w-7 items-center justify-center rounded-full bg-indigo-600 text-white">
            {accountInitial(full, id.email)}
          </span>
          {display}
        </button>
      )}
      {open && display && (
        <div role="menu" aria-label="Your account" className="absolute right-0 top-11 z-20 w-64 rounded-2xl bg-white p-2 shadow-lg ring-1 ring-slate-200">
          <div className="px-3 py-2">
            <p className="font-semibold">{full}</p>
            {id.email && <p className="text-sm text-slate-500">{id.email}</p>}
          </div>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              usage?.tap("settings_open");
              settings.sheet.open("general");
            }}
            className="flex w-full justify-between rounded-xl px-3 py-2 text-left text-sm hover:bg-slate-100"
          >
            Settings <span className="text-slate-400">{platform.os === "macos" ? "⌘," : "Ctrl+,"}</span>
          </button>
          {auth.required && (
            <button type="button" role="menuitem" onClick={() => void onSignOut().then(setStatus)} className="w-full rounded-xl px-3 py-2 text-left text-sm hover:bg-slate-100">
              Sign out
            </button>
          )}
          {status && <p className="px-3 text-sm text-rose-700">{status}</p>}
        </div>
      )}
      {!display && auth.required && (
        <Button kind="quiet" onClick={() => void onSignOut().then(setStatus)}>
          Sign out
        </Button>
      )}
    </div>
  );
}
