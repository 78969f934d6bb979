import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { card, recording } from "./fixtures";
import { useLecture, useLectureState } from "./select";
import type { LectureState } from "./state";

// A view of the whole state (as the island draws it) and one of two fields, counting their draws.
function rigged() {
  const r = recording();
  const draws = { whole: 0, picked: 0 };
  let seen: LectureState | null = null;
  function Whole() {
    seen = useLectureState(r.model.store);
    draws.whole++;
    return null;
  }
  const pick = (s: LectureState) => ({ card: s.card, status: s.status });
  function Picked() {
    useLecture(r.model.store, pick);
    draws.picked++;
    return null;
  }
  render(<><Whole /><Picked /></>);
  const send = (m: unknown) => act(() => {
    r.send(m);
    r.clock.advance(250);
  });
  return { r, draws, send, seen: () => seen };
}

describe("views subscribed to what they draw", () => {
  it("are not drawn for acknowledgements or refused messages, and are for what they show", () => {
    const { r, draws, send, seen } = rigged();
    draws.whole = draws.picked = 0;
    send({ type: "ack", at_ms: 1000 });
    send({ type: "ack", at_ms: 2000 });
    send({ type: "nonsense" });
    expect(r.model.state).toMatchObject({ ackMs: 2000, rejected: 1 });
    expect(draws).toEqual({ whole: 0, picked: 0 });

    send({ type: "class_over", stops_at: 5_000_000 });
    expect(draws).toEqual({ whole: 1, picked: 0 });
    expect(seen()?.classOver).toEqual({ stopsAt: 5_000_000 });

    send(card(1000));
    expect(draws).toEqual({ whole: 2, picked: 1 });
    expect(seen()?.card?.concept).toBe("Entropy");
  });
});
