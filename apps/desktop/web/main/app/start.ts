import { ApiClient, addresses, type BuildSettings } from "../../shared/api";
import { systemClock, type Clock } from "../../shared/clock";
import {
  browserHost, createPlatform, smokeRecordSeconds, standbyUpdates, type PageHost, type Platform, type Transport,
} from "../../shared/platform";
import { UsageModel } from "../../shared/usage";
import { localZone } from "../classes/zone";
import { AuthClient, DevAuth, type Auth } from "../signin/client";
import { Identity } from "../signin/identity";
import { accountModels } from "./account";
import type { AccountModels, AppContext } from "./context";
import { settingsPage } from "../settings/models";
import { UpdateClient, withUsage } from "../updates/client";
import { UpdateModel } from "../updates/model";
import { AppModel } from "./navigation";
import { slots } from "./slots";
import { WindowControl } from "./window-control";

export interface StartOptions {
  settings: BuildSettings;
  transport: Transport;
  clock?: Clock;
  host?: PageHost;
  zone?: () => string;
  // Whether the window is narrow enough for the settings sheet to show its list first.
  narrow?: () => boolean;
}

const narrowWindow = () => typeof window !== "undefined" && window.innerWidth < 640;
// Live for the updater: a recording starting, running or stopping, or a start under way.
const liveNow = () => (slots.live?.underWay ? slots.live.underWay() : (slots.live?.isLive() ?? false));

// "Come back": the window gained the focus or the network returned.
function comeBackOf(host: PageHost): (handler: () => void) => () => void {
  return (handler) => {
    const offs = [host.on("window", "focus", handler), host.on("window", "online", handler)];
    return () => offs.forEach((off) => off());
  };
}

// Builds the main page: the bridge, the sign-in client (or the development identity), the REST
// client, usage, the identity and the navigation.
export function startApp(options: StartOptions): AppContext & { smokeSeconds: Promise<number | null> } {
  const clock = options.clock ?? systemClock;
  const host = options.host ?? browserHost();
  const zone = options.zone ?? localZone;
  const { settings } = options;
  let auth: Auth | undefined;
  const platform: Platform = createPlatform({
    transport: options.transport,
    clock,
    host,
    auth: (base) => {
      auth =
        settings.authUrl && settings.authPublishableKey
          ? new AuthClient({
              baseUrl: settings.authUrl,
              publishableKey: settings.authPublishableKey,
              secureStore: base.secureStore,
              deepLinks: base.deepLinks,
              links: base.links,
              clock,
            })
          : new DevAuth();
      return auth;
    },
    updates: (base, updater) => (settings.updates ? new UpdateClient(updater, base.secureStore) : standbyUpdates),
  });
  const signIn = auth!;
  const api = new ApiClient({ baseUrl: settings.apiBaseUrl, getToken: () => signIn.token() });
  const usage = new UsageModel(api, platform, clock);
  const comeBack = comeBackOf(host);
  const identity = new Identity({ auth: signIn, api, comeBack });
  const app = new AppModel(usage);
  const window = new WindowControl(platform.mainWindow, clock);
  const { terms, privacy, mcp } = addresses(settings.apiBaseUrl);
  let models: AccountModels | null = null;
  const account = () => {
    const key = identity.state.accountKey;
    if (models?.key !== key) {
      models?.settings.dispose();
      models = accountModels(key, deps);
    }
    return models;
  };
  const page = settingsPage({
    platform,
    app,
    usage,
    account: () => account().settings,
    narrow: options.narrow ?? narrowWindow,
    comeBack,
  });
  const accountDeleted = () => {
    app.closeSettings();
    usage.forget();
    void identity.signOut().catch(() => undefined);
  };
  const deps = { api, auth: signIn, platform, identity, clock, usage, zone, comeBack, general: page.general, mcp, accountDeleted };
  const updates = new UpdateModel(withUsage(platform.updates, usage), liveNow);
  // When the phase becomes ready (again, or for another account) the home and the name load. Their
  // requests go out at once, before the screen that shows them is drawn.
  let loadedFor: number | null = null;
  identity.store.subscribe((s) => {
    if (s.phase !== "ready") {
      loadedFor = null;
      return;
    }
    if (loadedFor === s.accountKey) return;
    loadedFor = s.accountKey;
    void account().home.load();
    void account().settings.name.load();
  });
  const onScreen = (name: "home" | "classes" | "class" | "settings", classId?: string | null) => {
    if (name === "settings") return app.openSettings();
    const home = account().home;
    if (name === "class" && classId) home.select(classId);
    app.setScreen(name);
    void identity.refresh();
    void home.load();
  };
  return {
    platform,
    auth: signIn,
    api,
    clock,
    identity,
    app,
    window,
    usage,
    settings: page,
    updates,
    links: { terms, privacy, mcp },
    zone,
    comeBack,
    refocus: (handler) => host.on("window", "focus", handler),
    online: () => (typeof navigator === "undefined" ? true : navigator.onLine),
    account,
    onScreen,
    smokeSeconds: smokeRecordSeconds(options.transport).catch(() => null),
  };
}
