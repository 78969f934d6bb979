import { act, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ChatModel } from "../../shared/chat";
import { FakeChatApi } from "../../shared/chat/testing";
import { recording, token, tokens } from "../../shared/lecture/fixtures";
import { LiveView } from "./LiveView";

function live(layout: "full" | "mini", onDraw?: () => void) {
  const r = recording();
  r.status("recording");
  r.send(tokens(...["One", "Two", "Three"].map((w, i) => token(`${w} said`, i * 60_000, i * 60_000 + 5000, { role: "professor" }))));
  r.clock.advance(250);
  const api = new FakeChatApi();
  const chat = new ChatModel(api, { newId: () => "chat-1" });
  render(
    <Profiler id="live" onRender={() => onDraw?.()}>
      <LiveView model={r.model} scheduler={r.clock} look={{ name: "Physics", color: "blue", symbol: "physics" }} layout={layout}
        onLayout={() => undefined} onStop={() => undefined} onSettings={() => undefined} onTap={() => undefined}
        chat={chat} lectureId="L1" />
    </Profiler>,
  );
  return { api, chat, r };
}

let visibility: DocumentVisibilityState = "visible";
const showPage = (state: DocumentVisibilityState) => {
  visibility = state;
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
};
const transcript = () => document.querySelector("[data-following]")?.textContent?.replace(/\s+/g, " ") ?? "";
afterEach(() => {
  delete (document as { visibilityState?: string }).visibilityState;
});

describe("what the live view draws", () => {
  it("is drawn again for a new line, not for the service's acknowledgements, and not at all while hidden", () => {
    let draws = 0;
    const { r } = live("full", () => draws++);
    const send = (message: unknown) => act(() => {
      r.send(message);
      r.clock.advance(250);
    });
    draws = 0;
    for (let i = 1; i <= 5; i++) send({ type: "ack", at_ms: i * 1000 });
    expect(r.model.state.ackMs).toBe(5000);
    expect(draws).toBe(0);
    send(tokens(token("Four said", 180_000, 185_000, { role: "professor" })));
    expect(draws).toBeGreaterThan(0);
    expect(transcript()).toContain("Four said");

    showPage("hidden");
    draws = 0;
    send(tokens(token("Five said", 240_000, 245_000, { role: "professor" })));
    act(() => r.clock.advance(30_000));
    expect(draws).toBe(0);
    expect(transcript()).not.toContain("Five said");
    showPage("visible");
    expect(transcript()).toContain("Five said");
  });

  // The minutes are not redrawn while the window is hidden: shown again, the page is drawn with
  // the minutes recorded so far, not with those it had when it was hidden.
  it("has the minutes so far when the page is shown again", () => {
    const { r } = live("full");
    const bar = () => screen.getByText(/^\d+ min$/).textContent;
    showPage("hidden");
    act(() => r.clock.advance(90_000));
    expect(bar()).toBe("0 min");
    let shown = "";
    act(() => {
      visibility = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      // What the next frame paints: the page as the event left it.
      shown = bar()!;
    });
    expect(shown).toBe("1 min");
  });
});

// Answers render through the Markdown pipeline, slow on a loaded machine.
const CHAT_MS = 20_000;

describe("the live view's chat", () => {
  it("asks a ready question in the lecture's chat, one at a time, and then shows the thread", { timeout: CHAT_MS }, async () => {
    const { api, chat } = live("full");
    expect(chat.store.getState().lectureId).toBe("L1");
    expect(screen.getByText("Stuck on something?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Catch me up/ }));
    expect(api.asked[0]?.request).toMatchObject({ lecture_id: "L1", message: "Catch me up: what did the last 5 minutes cover, and where is the class now?" });
    expect(screen.getByRole("button", { name: /Help me answer/ })).toHaveProperty("disabled", true);
    await act(async () => {
      api.asked[0]!.send({ type: "delta", text: "The class is on the second law." }, { type: "done", citations_ms: [], invented_ms: [], sources: [], held_back: [] });
      api.asked[0]!.end();
    });
    expect(await screen.findByRole("button", { name: "New chat" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Ask" }).textContent).toContain("The class is on the second law.");
    expect(screen.getByRole("button", { name: /Help me answer/ })).toHaveProperty("disabled", false);
  });

  it("shows only the last two lines in the mini window until something is asked", { timeout: CHAT_MS }, async () => {
    const { api } = live("mini");
    const shown = () => [...document.querySelectorAll("[data-line]")].map((l) => l.textContent?.replace(/\s+/g, " ").trim());
    expect(shown()).toEqual(["01:00Two said", "02:00Three said"]);
    expect(screen.queryByRole("button", { name: /What’s due/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Help me answer/ }));
    expect(api.asked).toHaveLength(1);
    expect(shown()).toHaveLength(3);
  });
});

describe("the live view's transcript and bar", () => {
  it("marks each card moment with its trigger's mark, reads an empty segment as none, and pictures each layout", { timeout: CHAT_MS }, async () => {
    const r = recording();
    r.status("recording");
    r.send(tokens(token("Who knows?", 0, 5000, { speaker: "S1", role: "student", segment_id: "" }),
      token("Say it", 70_000, 75_000, { speaker: "S2", role: "student", segment_id: "seg-2" })));
    for (const [at, trigger] of [[1000, "name"], [2000, "question"], [3000, "assist"]] as const) {
      r.send({ type: "card", trigger, at_ms: at, concept: "Entropy", context: "Asked", fragments: [], answer: "It grows" });
    }
    r.clock.advance(250);
    render(
      <LiveView model={r.model} scheduler={r.clock} look={{ name: "Physics", color: "blue", symbol: "physics" }} layout="full"
        onLayout={() => undefined} onStop={() => undefined} onSettings={() => undefined} onTap={() => undefined} />,
    );
    const marks = ["Your name", "Question to the room", "Help me answer"].map((label) =>
      screen.getAllByText(label).find((el) => el.closest("[data-line]"))?.querySelector("svg")?.getAttribute("data-icon"));
    expect(marks).toEqual(["hand", "question", "help"]);
    // Only the line with a segment offers the pin.
    expect(r.s.transcript.paragraphs.map((p) => p.segmentId)).toEqual([null, "seg-2"]);
    expect(screen.getAllByRole("button", { name: "This is the professor" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: /^Layout: / }));
    const pictures = screen.getAllByRole("menuitemradio").map((item) => item.querySelector("svg")?.getAttribute("data-picture"));
    expect(pictures).toEqual(["full", "side", "mini"]);
  });
});
