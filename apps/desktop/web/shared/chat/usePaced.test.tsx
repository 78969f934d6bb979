import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Frames } from "./frames";
import { usePaced } from "./usePaced";

// Animation frames the test runs by hand, each one inside its own act() unless told otherwise.
function handFrames() {
  let waiting: ((t: number) => void)[] = [];
  let time = 0;
  const frames: Frames = (callback) => {
    waiting.push(callback);
    return () => (waiting = waiting.filter((c) => c !== callback));
  };
  const runOne = () => {
    time += 16;
    const now = waiting;
    waiting = [];
    now.forEach((c) => c(time));
  };
  const run = (count: number) => {
    for (let i = 0; i < count; i++) act(runOne);
  };
  return { frames, runOne, run };
}

describe("the paced reveal", () => {
  it("goes on when more text arrives in the same moment as the frame that caught up", () => {
    const { frames, runOne, run } = handFrames();
    const { result, rerender } = renderHook(({ text }) => usePaced(text, true, true, frames), {
      initialProps: { text: "" },
    });
    // Each piece ends at a blank: a word with none after it may still go on, and waits.
    rerender({ text: "one two " });
    run(20);
    expect(result.current).toBe("one two ");

    // The frame that shows the last of the text and the next delta land in one render.
    rerender({ text: "one two three " });
    act(() => {
      runOne();
      rerender({ text: "one two three four five " });
    });
    run(40);
    expect(result.current).toBe("one two three four five ");
  });
});
