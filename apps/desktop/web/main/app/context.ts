import { createContext, useContext } from "react";
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import type { ApiClient } from "../../shared/api";
import type { Clock } from "../../shared/clock";
import type { SetupNameModel } from "../../shared/name";
import type { Platform } from "../../shared/platform";
import type { HomeModel } from "../classes/home-model";
import type { SearchModel } from "../classes/search-model";
import type { SchoolModel } from "../school/school-model";
import type { SetupModel } from "../setup/setup-model";
import type { Auth } from "../signin/client";
import type { Identity } from "../signin/identity";
import type { SignInModel, TermsModel } from "../signin/signin-model";
import type { UsageModel } from "../../shared/usage";
import type { SettingsAccount, SettingsPage } from "../settings/models";
import type { UpdateModel } from "../updates/model";
import type { AppModel } from "./navigation";
import type { WindowControl } from "./window-control";

// The models of one signed-in account, made anew with every account key.
export interface AccountModels {
  key: number;
  home: HomeModel;
  search: SearchModel;
  signIn: SignInModel;
  terms: TermsModel;
  setup: SetupModel;
  setupName: SetupNameModel;
  setupSchool: SchoolModel;
  addSchool: SchoolModel;
  settings: SettingsAccount;
}

export interface Links {
  terms: string;
  privacy: string;
  // The service's address for outside AI apps.
  mcp: string;
}

export interface AppContext {
  platform: Platform;
  auth: Auth;
  api: ApiClient;
  clock: Clock;
  identity: Identity;
  app: AppModel;
  window: WindowControl;
  usage: UsageModel | null;
  // The settings sheet with the models that outlive an account.
  settings: SettingsPage;
  updates: UpdateModel;
  links: Links;
  zone: () => string;
  // Calls the handler whenever the window regains the focus or the network returns.
  comeBack(handler: () => void): () => void;
  // Calls the handler whenever the window regains the focus.
  refocus(handler: () => void): () => void;
  online(): boolean;
  account(): AccountModels;
  // The review's way back: to a class (selected first), home, the classes, or the settings.
  onScreen(name: "home" | "classes" | "class" | "settings", classId?: string | null): void;
}

export const Ctx = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const ctx = useContext(Ctx);
  if (!ctx) throw new Error("no application context");
  return ctx;
}

export const useModel = <S,>(store: StoreApi<S>): S => useStore(store);
