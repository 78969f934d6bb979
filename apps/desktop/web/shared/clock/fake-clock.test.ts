import { describe, expect, it } from "vitest";
import { FakeClock } from "./fake-clock";

describe("FakeClock", () => {
  it("runs due actions in due order, then scheduling order, at their own time", () => {
    const clock = new FakeClock(1000);
    const ran: string[] = [];
    const at = (name: string) => () => ran.push(`${name}@${clock.now()}`);
    clock.schedule(at("b"), 20);
    clock.schedule(at("a"), 10);
    clock.schedule(at("c"), 20);
    clock.schedule(at("late"), 31);
    clock.advance(30);
    expect(ran).toEqual(["a@1010", "b@1020", "c@1020"]);
    expect(clock.now()).toBe(1030);
  });

  it("runs work scheduled during an advance when it falls inside the window", () => {
    const clock = new FakeClock();
    const ran: number[] = [];
    clock.schedule(() => {
      ran.push(clock.now());
      clock.schedule(() => ran.push(clock.now()), 5);
      clock.schedule(() => ran.push(clock.now()), 50);
    }, 10);
    clock.advance(20);
    expect(ran).toEqual([10, 15]);
    clock.advance(40);
    expect(ran).toEqual([10, 15, 60]);
  });

  it("forgets a cancelled action", () => {
    const clock = new FakeClock();
    let ran = false;
    const cancel = clock.schedule(() => (ran = true), 10);
    cancel();
    clock.advance(100);
    expect(ran).toBe(false);
    expect(clock.pending).toBe(0);
  });
});
