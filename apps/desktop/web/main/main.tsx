import { pageBuildSettings } from "../shared/api";
import { mount } from "../shared/mount";
import { pageTransport } from "../shared/platform";
import { App } from "./app/App";
import { startApp } from "./app/start";
import { registerLive } from "./live/register";
import { ChatModel, loadMarkdown } from "../shared/chat";
import { slots } from "./app/slots";
import { registerReview } from "./review/register";
import { registerSettings } from "./settings/register";
import { lectureLabel } from "./slides/labels";

registerSettings();
const settings = pageBuildSettings();
const ctx = startApp({ settings, transport: pageTransport() });
const lecture = registerLive(ctx, { apiBaseUrl: settings.apiBaseUrl, installing: () => ctx.updates.state.installing });
registerReview({ chat: () => new ChatModel(ctx.api), picker: () => slots.slides ?? null, deckLabel: lectureLabel });
void ctx.smokeSeconds.then((seconds) => lecture.stage.smoke(seconds));
void ctx.usage?.start();
mount(<App ctx={ctx} />);

// The answers' Markdown comes as soon as a lecture's chat may show: in a review or while recording.
const chatMayShow = () => {
  if (ctx.app.store.getState().screen === "review" || slots.live?.isLive()) void loadMarkdown().catch(() => undefined);
};
ctx.app.store.subscribe(chatMayShow);
slots.live?.subscribe(chatMayShow);
