import type { Os } from "../../shared/platform";
import type { AppModel } from "../app/navigation";

// The settings sheet over the application: which tab shows, or the list of tabs in a narrow
// window. The open tab is the application's (AppModel.settingsTab), so that the shortcut, the
// live view's button and the review's way back all open the same sheet; the sheet hears each
// opening and does what an opening does wherever it came from.

export type TabId = "general" | "velmoras" | "notch" | "school" | "ai-apps" | "account";

export const tabIds: readonly TabId[] = ["general", "velmoras", "notch", "school", "ai-apps", "account"];

export function tabLabel(tab: TabId, os: Os): string {
  switch (tab) {
    case "general":
      return "General";
    case "velmoras":
      return "Your name";
    case "notch":
      return os === "windows" ? "Pill" : "Notch";
    case "school":
      return "School";
    case "ai-apps":
      return "AI apps";
    case "account":
      return "Account";
  }
}

// On macOS, while a recording is live in the side or mini layout, the window is narrow and high
// under the menu bar and the island: the sheet keeps clear of its edges.
export const sheetInset = (os: Os, live: boolean, layout: "full" | "side" | "mini") => os === "macos" && live && layout !== "full";

export const isTab = (value: string | null): value is TabId => tabIds.includes(value as TabId);

// The initial at the foot of the list: of the full name, else of the e-mail address, else of "Account".
export function accountInitial(fullName: string, email: string | null): string {
  const source = fullName.trim() || email?.trim() || "Account";
  return source.slice(0, 1).toUpperCase();
}

type Off = () => void;

export interface SheetTabs {
  saveName(): Promise<void>;
  // Opening the sheet: the name and general models load.
  opened(): void;
  entered(tab: TabId): void;
  left(tab: TabId): void;
  // The window gained the focus while this tab showed (not the list).
  cameBack(tab: TabId): void;
}

export interface SheetDeps {
  app: AppModel;
  narrow(): boolean;
  tabs(): SheetTabs;
  comeBack(handler: () => void): Off;
}

export class SettingsSheet {
  private shown: TabId | null = null;
  private stopComeBack: Off | null = null;
  private readonly stop: Off;

  constructor(private readonly deps: SheetDeps) {
    this.stop = deps.app.store.subscribe((s) => this.follow(isTab(s.settingsTab) ? s.settingsTab : null));
  }

  dispose(): void {
    this.stop();
    this.stopComeBack?.();
  }

  open(tab: TabId = "general"): void {
    this.deps.app.openSettings(tab);
  }

  select(tab: TabId): void {
    void this.deps.tabs().saveName();
    this.deps.app.listSettings(false);
    this.deps.app.openSettings(tab);
  }

  list(on: boolean): void {
    void this.deps.tabs().saveName();
    this.deps.app.listSettings(on);
  }

  close(): void {
    void this.deps.tabs().saveName();
    this.deps.app.closeSettings();
  }

  private follow(tab: TabId | null): void {
    const before = this.shown;
    if (tab === before) return;
    this.shown = tab;
    const tabs = this.deps.tabs();
    if (before !== null) tabs.left(before);
    if (tab === null) {
      this.stopComeBack?.();
      this.stopComeBack = null;
      return;
    }
    if (before === null) {
      if (tab === "general" && this.deps.narrow()) this.deps.app.listSettings(true);
      tabs.opened();
      this.stopComeBack = this.deps.comeBack(() => {
        const s = this.deps.app.state;
        if (this.shown !== null && !s.settingsListing) this.deps.tabs().cameBack(this.shown);
      });
    }
    tabs.entered(tab);
  }
}
