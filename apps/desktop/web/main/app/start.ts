import { ApiClient, addresses, type BuildSettings } from "../../shared/api";
import { systemClock, type Clock } from "../../shared/clock";
import { browserHost, createPlatform, smokeRecordSeconds, type PageHost, type Platform, type Transport } from "../../shared/platform";
import { UsageModel } from "../../shared/usage";
import { localZone } from "../classes/zone";
import { AuthClient, DevAuth, type Auth } from "../signin/client";
import { Identity } from "../signin/identity";
import { accountModels } from "./account";
import type { AccountModels, AppContext } from "./context";
import { AppModel } from "./navigation";
import { WindowControl } from "./window-control";

export interface StartOptions {
  settings: BuildSettings;
  transport: Transport;
  clock?: Clock;
  host?: PageHost;
  zone?: () => string;
}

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
  });
  const signIn = auth!;
  const api = new ApiClient({ baseUrl: settings.apiBaseUrl, getToken: () => signIn.token() });
  const usage = new UsageModel(api, platform, clock);
  const comeBack = comeBackOf(host);
  const identity = new Identity({ auth: signIn, api, comeBack });
  const app = new AppModel(usage);
  const window = new WindowControl(platform.mainWindow, clock);
  const deps = { api, auth: signIn, platform, identity, clock, usage, zone, comeBack };
  let models: AccountModels = accountModels(0, deps);
  const account = () => {
    const key = identity.state.accountKey;
    if (models.key !== key) models = accountModels(key, deps);
    return models;
  };
  const { terms, privacy } = addresses(settings.apiBaseUrl);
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
    links: { terms, privacy },
    zone,
    account,
    onScreen,
    smokeSeconds: smokeRecordSeconds(options.transport).catch(() => null),
  };
}
