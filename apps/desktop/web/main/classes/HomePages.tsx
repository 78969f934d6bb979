import { useState } from "react";
import { useApp, useModel } from "../app/context";
import type { HomePage as Page } from "../app/navigation";
import { slots } from "../app/slots";
import { Button } from "../app/ui";
import { SchoolImportPage } from "../school/SchoolViews";
import { AddClassForm } from "./AddClassForm";
import { ClassesPage } from "./ClassesPage";
import { ClassPage } from "./ClassPage";
import { ClassSettingsSheet } from "./ClassSettingsSheet";
import { FollowupsPage } from "./FollowupsPage";
import { HomePage } from "./HomePage";

// The home pages: home, classes, a class and the to-dos, under the main navigation.
export function HomePages({ page, onSignOut }: { page: Page; onSignOut(): Promise<string | null> }) {
  const { account, app } = useApp();
  const { home, search, addSchool } = account();
  const s = useModel(home.store);
  const [importing, setImporting] = useState(false);

  const go = (next: Page) => {
    if (home.store.getState().saving) return;
    home.cancelAdding();
    if (next !== page) search.close();
    setImporting(false);
    app.setScreen(next);
    if (next !== "followups") void home.load();
  };
  const add = () => {
    if (home.store.getState().saving) return;
    home.startAdding();
    setImporting(false);
    app.setScreen("home");
  };

  const known = s.classes.length > 0;
  let body;
  if (!known && s.status === "loading") body = <p className="text-slate-500">Getting your classes ready…</p>;
  else if (!known && s.status === "unavailable")
    body = (
      <div className="space-y-2">
        <p className="text-xl font-bold">Velmora cannot reach its service.</p>
        <p className="text-slate-600">Check the connection and try again.</p>
        <Button onClick={() => void home.load()}>Try again</Button>
      </div>
    );
  else if (importing) body = <SchoolImportPage model={addSchool} onBack={() => setImporting(false)} />;
  else if (page === "home" && (s.adding || !known))
    body = <AddClassForm onImport={() => setImporting(true)} />;
  else if (page === "home") body = <HomePage onAdd={add} />;
  else if (page === "classes") body = <ClassesPage onAdd={add} />;
  else if (page === "class") body = <ClassPage />;
  else body = <FollowupsPage />;

  const back = page === "class" ? (["classes", "Classes"] as const) : page === "classes" || page === "followups" ? (["home", "Home"] as const) : null;
  return (
    <div className="min-h-screen bg-slate-50">
      <header className="flex items-center justify-between border-b border-slate-200 bg-white px-6 py-3">
        <nav aria-label="Main navigation" className="flex gap-1">
          {(["home", "classes"] as const).map((p) => {
            const lit = p === "classes" ? page === "classes" || page === "class" : page === p;
            return (
              <button key={p} type="button" aria-current={lit ? "page" : undefined} onClick={() => go(p)} className={`rounded-full px-4 py-1.5 text-sm font-semibold ${lit ? "bg-slate-900 text-white" : "text-slate-600 hover:bg-slate-100"}`}>
                {p === "home" ? "Home" : "Classes"}
              </button>
            );
          })}
        </nav>
        <AccountChip onSignOut={onSignOut} />
      </header>
      <div className="mx-auto max-w-4xl space-y-4 p-6">
        {known && s.status === "unavailable" && (
          <div role="status" className="flex items-center justify-between rounded-2xl bg-amber-50 p-4 ring-1 ring-amber-200">
            <p>
              <span className="font-semibold">You're offline.</span> Showing your last loaded classes.
            </p>
            <Button kind="quiet" onClick={() => void home.load()}>
              Try again
            </Button>
          </div>
        )}
        {back && !importing && (
          <Button kind="link" onClick={() => go(back[0])}>
            ‹ {back[1]}
          </Button>
        )}
        {body}
      </div>
      <ClassSettingsSheet />
    </div>
  );
}

// Who is signed in, with the way out; the settings put their own chip here once they are built.
function AccountChip({ onSignOut }: { onSignOut(): Promise<string | null> }) {
  const { identity, auth } = useApp();
  const email = useModel(identity.store).email;
  const [status, setStatus] = useState<string | null>(null);
  const Chip = slots.AccountChip;
  if (Chip) return <Chip onSignOut={onSignOut} />;
  if (!auth.required) return null;
  return (
    <div className="flex items-center gap-3 text-sm">
      {email && <span className="text-slate-500">{email}</span>}
      <Button kind="quiet" onClick={() => void onSignOut().then(setStatus)}>
        Sign out
      </Button>
      {status && <span className="text-rose-700">{status}</span>}
    </div>
  );
}
