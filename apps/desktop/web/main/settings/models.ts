import type { ApiClient } from "../../shared/api";
import { SettingsNameModel } from "../../shared/name";
import type { Platform } from "../../shared/platform";
import type { UsageModel } from "../../shared/usage";
import type { AppModel } from "../app/navigation";
import { SchoolModel } from "../school/school-model";
import { AccountModel } from "./account-model";
import { AppsModel } from "./apps-model";
import { CalledOnModel } from "./called-on";
import { GeneralModel } from "./general-model";
import { KeysEditor } from "./keys-editor";
import { generalChanges, sensitivityChange } from "./reporting";
import { SettingsSheet, type SheetTabs, type TabId } from "./sheet";

// The settings' models: those of one account (made anew with each account key) and those that
// live as long as the page (the sheet, the general settings and the keys editor).

type Off = () => void;

export interface SettingsAccount {
  name: SettingsNameModel;
  calledOn: CalledOnModel;
  apps: AppsModel;
  account: AccountModel;
  school: SchoolModel;
  dispose(): void;
}

export interface SettingsPage {
  sheet: SettingsSheet;
  general: GeneralModel;
  keys: KeysEditor;
}

export interface SettingsAccountDeps {
  api: ApiClient;
  platform: Platform;
  general: GeneralModel;
  usage: UsageModel | null;
  // The service's MCP address, for outside AI apps.
  mcp: string;
  comeBack(handler: () => void): Off;
  // After a name was saved: the identity and home read it again.
  nameSaved(): void;
  // After the school tab imported classes.
  imported(): void;
  // After the account was deleted.
  deleted(): void;
}

export function settingsAccount(d: SettingsAccountDeps): SettingsAccount {
  const calledOn = new CalledOnModel({
    api: d.api,
    onName: () => d.general.state.onName,
    chooseOnName: (value) => d.general.chooseOnName(value),
  });
  const stopReport = calledOn.store.subscribe((after, before) => {
    for (const [setting, value] of sensitivityChange(before, after)) d.usage?.changed(setting, value);
  });
  return {
    name: new SettingsNameModel(d.api, d.nameSaved),
    calledOn,
    apps: new AppsModel({
      api: d.api,
      clipboard: d.platform.clipboard,
      links: d.platform.links,
      mcp: d.mcp,
    }),
    account: new AccountModel({ api: d.api, links: d.platform.links, deleted: d.deleted }),
    school: new SchoolModel({
      api: d.api,
      links: d.platform.links,
      deepLinks: d.platform.deepLinks,
      comeBack: d.comeBack,
      onImported: () => d.imported(),
    }),
    dispose: stopReport,
  };
}

export interface SettingsPageDeps {
  platform: Platform;
  app: AppModel;
  usage: UsageModel | null;
  account(): SettingsAccount;
  narrow(): boolean;
  comeBack(handler: () => void): Off;
}

export function settingsPage(d: SettingsPageDeps): SettingsPage {
  const general = new GeneralModel(d.platform);
  const keys = new KeysEditor(
    {
      keys: () => general.state.keys,
      take: (k) => general.takeKeys(k),
      tryKeys: (chord) => d.platform.capture.tryKeys(chord),
      setKeys: (k) => d.platform.capture.setKeys(k),
      store: (k) => d.platform.settings.write({ keys: k }),
    },
    d.platform.os,
  );
  general.store.subscribe((after, before) => {
    for (const [setting, value] of generalChanges(before, after)) d.usage?.changed(setting, value);
    if (before.loaded && after.usageStats !== before.usageStats) d.usage?.share(after.usageStats);
  });
  const tabs = (): SheetTabs => {
    const a = d.account();
    return {
      saveName: () => a.name.saveName(),
      opened: () => {
        void general.load();
        void a.name.load();
        void a.calledOn.load();
      },
      entered: (tab: TabId) => {
        if (tab === "ai-apps") void a.apps.load();
        if (tab === "school") a.school.open();
      },
      left: (tab: TabId) => {
        if (tab === "notch") keys.cancel();
        if (tab === "ai-apps") a.apps.settle();
        if (tab === "school") a.school.close();
      },
      cameBack: (tab: TabId) => {
        if (tab === "school") void a.school.refresh();
        if (tab === "ai-apps") {
          a.apps.settle();
          void a.apps.load();
        }
      },
    };
  };
  const sheet = new SettingsSheet({ app: d.app, narrow: d.narrow, tabs, comeBack: d.comeBack });
  return { sheet, general, keys };
}
