import { createStore } from "zustand/vanilla";
import type { Clock } from "../shared/clock";
import { FreezeController } from "../freeze/controller";
import type { Spellings } from "../shared/lecture/heard";
import { LectureModel } from "../shared/lecture/model";
import { showChord, type Platform } from "../shared/platform";
import { PanelController, type Frame } from "./panel";

export interface Display {
  notchTime: boolean;
  notchTranscript: boolean;
  assistChord: string;
}

// Everything the island page runs, wired to its platform: the lecture model, the freeze controller,
// the panel controller and the display settings.
export function islandPage(platform: Platform, clock: Clock, spellings: Spellings, frame: Frame) {
  const model = new LectureModel(platform, clock);
  const freeze = new FreezeController(platform, model, spellings);
  const panel = new PanelController(platform, model, clock, (card) => freeze.takes(card), frame);
  const display = createStore<Display>(() => ({ notchTime: true, notchTranscript: true, assistChord: showChord("Mod+Shift+Space", platform.os) }));
  const readDisplay = () =>
    platform.settings.read().then((s) =>
      display.setState({ notchTime: s.notchTime, notchTranscript: s.notchTranscript, assistChord: showChord(s.keys.assist, platform.os) }),
    );

  let placed = false;
  const stops = [
    model.store.subscribe((s, before) => panel.lectureChanged(s, before)),
    freeze.onChange(() => panel.freezeChanged()),
    platform.mascot.onPlacement((p) => {
      placed = true;
      panel.placement(p);
      void readDisplay();
    }),
    platform.mascot.onLeave(() => panel.leave()),
    platform.mascot.onHover((on) => panel.hover(on)),
    platform.mascot.onTuck(() => panel.tuck()),
    platform.mascot.onOutside(() => panel.outside()),
    panel.store.subscribe((p, before) => {
      if (p.open && !before.open) void readDisplay();
    }),
  ];
  void readDisplay();
  platform.mascot.placed().then((p) => {
    if (p && !placed) panel.placement(p);
  }, () => undefined);

  const openApp = () => {
    platform.mainWindow.show().catch(() => undefined);
  };
  const dispose = () => {
    for (const stop of stops) stop();
    freeze.dispose();
    model.dispose();
  };
  return { model, freeze, panel, display, openApp, dispose };
}
