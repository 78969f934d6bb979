import { createStore } from "zustand/vanilla";
import type { Clock } from "../shared/clock";
import { FreezeController } from "../freeze/controller";
import type { Spellings } from "../shared/lecture/heard";
import { LectureModel } from "../shared/lecture/model";
import type { Card } from "../shared/lecture/schemas";
import { showChord, type Platform } from "../shared/platform";
import { Discussion } from "./discussion";
import { PanelController, type Frame } from "./panel";
import { IslandUsage, panelView } from "./usage";

export interface Display {
  notchTime: boolean;
  notchTranscript: boolean;
  assistChord: string;
}

// Everything the island page runs, wired to its platform: the lecture model, the freeze controller,
// the panel controller, the discussion view, the usage meter and the display settings.
export function islandPage(platform: Platform, clock: Clock, spellings: Spellings, frame: Frame) {
  const model = new LectureModel(platform, clock);
  const freeze = new FreezeController(platform, model, spellings);
  const takes = (card: Card) => freeze.takes(card);
  const panel = new PanelController(platform, model, clock, takes, frame);
  const usage = new IslandUsage(clock, (event) => {
    platform.usage.relay(event).catch(() => undefined);
  });
  const discussion = new Discussion(model, (tap) => usage.tap(tap));
  const display = createStore<Display>(() => ({ notchTime: true, notchTranscript: true, assistChord: showChord("Mod+Shift+Space", platform.os) }));
  // What the usage meter sees: the open panel's view and who opened it.
  const meter = () => {
    const p = panel.state;
    usage.step(p.open ? { view: panelView(model.state, p, takes), by: p.byCard ? "app" : "student" } : null);
  };
  // The usage setting is taken at start and at each placement only.
  const readDisplay = (withUsage = false) =>
    platform.settings.read().then((s) => {
      display.setState({ notchTime: s.notchTime, notchTranscript: s.notchTranscript, assistChord: showChord(s.keys.assist, platform.os) });
      if (!withUsage) return;
      usage.share(s.usageStats);
      meter();
    }, () => undefined);

  let placed = false;
  const stops = [
    model.store.subscribe((s, before) => {
      panel.lectureChanged(s, before);
      meter();
    }),
    freeze.onChange((why) => {
      if (why === "failed") panel.freezeFailed();
      meter();
    }),
    platform.mascot.onPlacement((p) => {
      placed = true;
      panel.placement(p);
      void readDisplay(true);
    }),
    platform.mascot.onLeave(() => panel.leave()),
    platform.mascot.onHover((on) => panel.hover(on)),
    platform.mascot.onTuck(() => panel.tuck()),
    platform.mascot.onOutside(() => panel.outside()),
    panel.store.subscribe((p, before) => {
      if (p.open && !before.open) void readDisplay();
      if (!p.open && before.open) discussion.panelClosed();
      meter();
    }),
    panel.onTap((tap) => usage.tap(tap)),
  ];
  void readDisplay(true);
  platform.mascot.placed().then((p) => {
    if (p && !placed) panel.placement(p);
  }, () => undefined);

  const openApp = () => {
    platform.mainWindow.show().catch(() => undefined);
  };
  const dispose = () => {
    for (const stop of stops) stop();
    discussion.dispose();
    freeze.dispose();
    model.dispose();
  };
  return { model, freeze, panel, discussion, usage, display, openApp, dispose };
}
