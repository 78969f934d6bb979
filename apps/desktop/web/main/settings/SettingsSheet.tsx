import { useEffect } from "react";
import { useApp, useModel } from "../app/context";
import { useLive, useLiveLayout } from "../app/live";
import { Button } from "../app/ui";
import { AccountTab, fullName } from "./AccountTab";
import { AiAppsTab } from "./AiAppsTab";
import { GeneralTab } from "./GeneralTab";
import { IslandTab } from "./IslandTab";
import { NameTab } from "./NameTab";
import { SchoolTab } from "./SchoolTab";
import { accountInitial, isTab, sheetInset, tabIds, tabLabel, type TabId } from "./sheet";

export interface SheetProps {
  tab: string;
  onSignOut(): Promise<string | null>;
}

export function SettingsSheet({ tab, onSignOut }: SheetProps) {
  const { settings, app, platform } = useApp();
  const { sheet } = settings;
  const listing = useModel(app.store).settingsListing;
  const shown: TabId = isTab(tab) ? tab : "general";
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented && settings.keys.state.recording === null) sheet.close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sheet, settings]);
  const label = tabLabel(shown, platform.os);
  const inset = sheetInset(platform.os, useLive(), useLiveLayout());
  return (
    <div data-inset={inset || undefined} className={`fixed inset-0 z-30 flex items-stretch justify-center bg-slate-900/30 sm:items-center sm:p-6 ${inset ? "p-4 pt-10" : ""}`}>
      <div role="dialog" aria-modal="true" aria-label="Settings" className="flex h-full w-full max-w-4xl overflow-hidden bg-slate-50 shadow-xl sm:h-[36rem] sm:rounded-3xl">
        <nav aria-label="Settings" className={`${listing ? "flex" : "hidden sm:flex"} w-full shrink-0 flex-col border-r border-slate-200 bg-white p-3 sm:w-56`}>
          <div className="flex items-center justify-between px-3 pb-2 pt-1">
            <p className="text-lg font-bold">Settings</p>
            <Button kind="quiet" className="sm:hidden" onClick={() => sheet.close()}>
              Close
            </Button>
          </div>
          {tabIds.filter((t) => t !== "account").map((t) => (
            <TabButton key={t} tab={t} current={!listing && t === shown} />
          ))}
          <div className="mt-auto">
            <TabButton tab="account" current={!listing && shown === "account"} />
          </div>
        </nav>
        <section aria-label={label} className={`${listing ? "hidden sm:flex" : "flex"} min-w-0 flex-1 flex-col`}>
          <header className="flex items-center justify-between border-b border-slate-200 bg-white px-5 py-3">
            <div className="flex items-center gap-2">
              <Button kind="link" className="sm:hidden" onClick={() => sheet.list(true)}>
                ‹ Back
              </Button>
              <h2 className="text-lg font-bold">{label}</h2>
            </div>
            <Button kind="quiet" onClick={() => sheet.close()}>
              Close
            </Button>
          </header>
          <div className="flex-1 overflow-auto p-5">
            <TabBody tab={shown} onSignOut={onSignOut} />
          </div>
        </section>
      </div>
    </div>
  );
}

function TabButton({ tab, current }: { tab: TabId; current: boolean }) {
  const { settings, platform, account, identity } = useApp();
  const form = useModel(account().settings.name.store).form;
  const email = useModel(identity.store).email;
  const look = `flex w-full items-center gap-2 rounded-xl px-3 py-2 text-left text-sm font-semibold ${current ? "bg-slate-900 text-white" : "text-slate-700 hover:bg-slate-100"}`;
  return (
    <button type="button" aria-current={current ? "page" : undefined} onClick={() => settings.sheet.select(tab)} className={look}>
      {tab === "account" && (
        <span aria-hidden className="flex h-6 w-6 items-center justify-center rounded-full bg-indigo-600 text-xs text-white">
          {accountInitial(fullName(form), email)}
        </span>
      )}
      {tabLabel(tab, platform.os)}
    </button>
  );
}

function TabBody({ tab, onSignOut }: { tab: TabId; onSignOut(): Promise<string | null> }) {
  switch (tab) {
    case "general":
      return <GeneralTab />;
    case "velmoras":
      return <NameTab />;
    case "notch":
      return <IslandTab />;
    case "school":
      return <SchoolTab />;
    case "ai-apps":
      return <AiAppsTab />;
    case "account":
      return <AccountTab onSignOut={onSignOut} />;
  }
}
