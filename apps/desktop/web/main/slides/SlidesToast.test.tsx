import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FakeClock, settle } from "../../shared/clock";
import { LectureModel } from "../../shared/lecture/model";
import { FakeCapture } from "../../shared/lecture/testing";
import { LiveSlides } from "./live";
import { SlidesPicker } from "./picker";
import { SlidesToast } from "./SlidesToast";
import { DeferredSlidesApi, deck } from "./testing";

function rig() {
  const api = new DeferredSlidesApi();
  const model = new LectureModel({ capture: new FakeCapture() }, new FakeClock(0));
  const slides = new LiveSlides(new SlidesPicker({ api, addFile: api.addFile }), model, api);
  model.store.setState({
    slides: { decks: [deck("a", "Week 2: Graphs"), deck("b", "Week 3: Graphs and trees")], pickedBy: "heard" },
    switched: { from: ["a"], to: "b", slide: null },
  });
  render(<SlidesToast model={model} slides={slides} lectureId="L1" />);
  return { api, model };
}

describe("the slides toast", () => {
  it("offers to undo the service's switch, and says so when the undo fails", async () => {
    const { api, model } = rig();
    expect(screen.getByText("Switched to Week 3 · Graphs")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Undo the switch to Week 3 · Graphs" }));
    expect(api.picks[0]!.args).toEqual(["L1", ["a"]]);
    await act(async () => {
      api.picks[0]!.reject(new Error("offline"));
      await settle();
    });
    expect(screen.getByText("Couldn’t undo")).toBeTruthy();
    expect(model.state.trouble).toEqual({ kind: "undo", deckIds: ["a"] });
  });

  it.each([
    ["a modifier key alone", () => fireEvent.keyDown(document.body, { key: "Shift" }), true],
    ["Tab", () => fireEvent.keyDown(document.body, { key: "Tab" }), true],
    ["a letter", () => fireEvent.keyDown(document.body, { key: "k" }), false],
    ["a press outside", () => fireEvent.pointerDown(document.body), false],
    ["a press on the toast", () => fireEvent.pointerDown(screen.getByText("Switched to Week 3 · Graphs")), true],
  ])("%s: the toast stays %s", (_, act_, stays) => {
    rig();
    act(act_);
    expect(screen.queryByText("Switched to Week 3 · Graphs") !== null).toBe(stays);
  });
});
