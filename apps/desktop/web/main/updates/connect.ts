import type { Identity } from "../signin/identity";
import type { Slots } from "../app/slots";
import type { UpdateModel } from "./model";

type Off = () => void;

// Starts the update model once the sign-in phase is known: settles what this start is, watches
// for an update, and tells the model when a recording starts and when a lecture has ended.
export function connectUpdates(model: UpdateModel, identity: Identity, live: () => Slots["live"]): Off {
  let stopWatch: Off | null = null;
  let stopLive: Off | null = null;
  const begin = () => {
    const phase = identity.state.phase;
    if (stopWatch || phase === "loading") return;
    // Only the sign-in screen counts as signed out: "Updated to …" shows on the terms screen too.
    void model.settle(phase !== "signin");
    stopWatch = model.watch((ended) => {
      const source = live();
      if (!source) return () => undefined;
      const liveNow = () => (source.underWay ? source.underWay() : source.isLive());
      let was = liveNow();
      stopLive = (source.subscribeUnderWay ?? source.subscribe).call(source, () => {
        const now = liveNow();
        if (now && !was) model.lectureStarted();
        if (!now && was) ended();
        was = now;
      });
      return () => stopLive?.();
    });
  };
  const stopPhase = identity.store.subscribe(begin);
  begin();
  return () => {
    stopPhase();
    stopWatch?.();
  };
}
