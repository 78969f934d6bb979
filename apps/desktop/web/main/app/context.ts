import { createContext, useContext } from "react";
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import type { ApiClient } from "../../shared/api";
import type { Clock } from "../../shared/clock";
import type { Platform } from "../../shared/platform";
import type { HomeModel } from "../classes/home-model";
import type { SearchModel } from "../classes/search-model";
import type { SchoolModel } from "../school/school-model";
import type { SetupModel } from "../setup/setup-model";
import type { Auth } from "../signin/client";
import type { Identity } from "../signin/identity";
import type { SignInModel, TermsModel } from "../signin/signin-model";
import type { AppModel, Tapper } from "./navigation";
import type { WindowControl } from "./window-control";

// The name step of the setup: the shared name model's operations the setup screen uses.
export interface NameStep {
  readonly store: StoreApi<{ form: { first: string; nickname: string; last: string; spellings: string }; status: string | null; saving: boolean }>;
  editName(field: "first" | "nickname" | "last", value: string): void;
  canContinue(): boolean;
  saveName(): Promise<unknown | null>;
}

// The models of one signed-in account, made anew with every account key.
export interface AccountModels {
  key: number;
  home: HomeModel;
  search: SearchModel;
  signIn: SignInModel;
  terms: TermsModel;
  setup: SetupModel;
  setupName: NameStep;
  setupSchool: SchoolModel;
  addSchool: SchoolModel;
}

export interface Links {
  terms: string;
  privacy: string;
}

export interface AppContext {
  platform: Platform;
  auth: Auth;
  api: ApiClient;
  clock: Clock;
  identity: Identity;
  app: AppModel;
  window: WindowControl;
  usage: Tapper | null;
  links: Links;
  zone: () => string;
  account(): AccountModels;
}

export const Ctx = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const ctx = useContext(Ctx);
  if (!ctx) throw new Error("no application context");
  return ctx;
}

export const useModel = <S,>(store: StoreApi<S>): S => useStore(store);
