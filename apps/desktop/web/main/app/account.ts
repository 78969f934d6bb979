import type { ApiClient } from "../../shared/api";
import type { Clock } from "../../shared/clock";
import { SetupNameModel } from "../../shared/name";
import type { Platform } from "../../shared/platform";
import type { UsageModel } from "../../shared/usage";
import { HomeModel } from "../classes/home-model";
import { SearchModel } from "../classes/search-model";
import { SchoolModel } from "../school/school-model";
import { settingsAccount } from "../settings/models";
import type { GeneralModel } from "../settings/general-model";
import { SetupModel } from "../setup/setup-model";
import type { Auth } from "../signin/client";
import type { Identity } from "../signin/identity";
import { SignInModel, TermsModel } from "../signin/signin-model";
import type { AccountModels } from "./context";

export interface AccountDeps {
  api: ApiClient;
  auth: Auth;
  platform: Platform;
  identity: Identity;
  clock: Clock;
  usage: UsageModel | null;
  zone: () => string;
  comeBack: (handler: () => void) => () => void;
  general: GeneralModel;
  mcp: string;
  // The settings' account tab deleted the account.
  accountDeleted: () => void;
}

// Every model that belongs to one signed-in account, made anew with each account key.
export function accountModels(key: number, d: AccountDeps): AccountModels {
  const home = new HomeModel({
    api: d.api,
    clock: d.clock,
    zone: d.zone,
    onSetting: (setting, value) => d.usage?.changed(setting, value as never),
  });
  const school = (onImported: (count: number) => void) =>
    new SchoolModel({
      api: d.api,
      links: d.platform.links,
      deepLinks: d.platform.deepLinks,
      comeBack: d.comeBack,
      onImported: (classes) => onImported(classes.length),
    });
  const setupName = new SetupNameModel(d.api);
  const setup: SetupModel = new SetupModel({
    saveName: () => setupName.saveName(),
    requestMicrophone: () => d.platform.capture.requestMicrophone(),
    openLink: (url) => d.platform.links.open(url),
    os: d.platform.os,
    finished: () => d.identity.refresh(),
  });
  return {
    key,
    home,
    search: new SearchModel(d.api),
    signIn: new SignInModel(d.auth, d.identity),
    terms: new TermsModel(d.identity),
    setup,
    setupName,
    setupSchool: school((count) => setup.imported(count)),
    addSchool: school(() => void home.load()),
    settings: settingsAccount({
      api: d.api,
      platform: d.platform,
      general: d.general,
      usage: d.usage,
      mcp: d.mcp,
      comeBack: d.comeBack,
      nameSaved: () => {
        void d.identity.refresh();
        void home.load();
      },
      imported: () => {
        void d.identity.refresh();
        void home.load();
      },
      deleted: d.accountDeleted,
    }),
  };
}
