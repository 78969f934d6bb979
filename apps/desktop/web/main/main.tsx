import { pageBuildSettings } from "../shared/api";
import { mount } from "../shared/mount";
import { pageTransport } from "../shared/platform";
import { App } from "./app/App";
import { startApp } from "./app/start";
import { registerLive } from "./live/register";
import { registerSettings } from "./settings/register";

registerSettings();
const settings = pageBuildSettings();
const ctx = startApp({ settings, transport: pageTransport() });
const lecture = registerLive(ctx, { apiBaseUrl: settings.apiBaseUrl, installing: () => ctx.updates.state.installing });
void ctx.smokeSeconds.then((seconds) => lecture.stage.smoke(seconds));
void ctx.usage?.start();
mount(<App ctx={ctx} />);
