import { pageBuildSettings } from "../shared/api";
import { mount } from "../shared/mount";
import { pageTransport } from "../shared/platform";
import { App } from "./app/App";
import { startApp } from "./app/start";

const ctx = startApp({ settings: pageBuildSettings(), transport: pageTransport() });
void ctx.usage?.start();
mount(<App ctx={ctx} />);
