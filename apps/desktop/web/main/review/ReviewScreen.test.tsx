import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createStore } from "zustand/vanilla";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "../../shared/platform";
import { Ctx, type AppContext } from "../app/context";
import type { ReviewTarget } from "../app/navigation";
import { ChatModel } from "../../shared/chat";
import { FakeChatApi } from "../../shared/chat/testing";
import { ReviewModel, reviewTiming, type ReviewApi } from "./model";
import { ReviewScreen } from "./ReviewScreen";
import { held, lectureOf } from "./testing";
import { FakeClock } from "../../shared/clock";
import { YourAiModel } from "./your-ai/model";
import type { Lecture } from "../../shared/api";

afterEach(cleanup);

// Rendering on a shared, busy machine: give each test room.
const ROOM_MS = 30_000;

function show(api: Partial<ReviewApi>, target: ReviewTarget, online = true) {
  const clock = new FakeClock(new Date(2026, 2, 4, 12).getTime());
  const chat = new ChatModel(new FakeChatApi(), { newId: () => "chat-1" });
  const review = new ReviewModel({
    api: { getLecture: async () => lectureOf(), writeNotes: vi.fn(), getLectureSlides: async () => ({ decks: [], slides: [] }), pickLectureSlides: vi.fn(), ...api } as ReviewApi,
    clock, timing: reviewTiming(() => online), chat, deckLabel: (d) => d.title,
  });
  const yourAi = new YourAiModel({
    api: { listConnectedApps: async () => ({ apps: [] }) },
    settings: { read: async () => defaultSettings(), write: async () => undefined },
    links: { open: async () => undefined },
    clipboard: { writeText: async () => undefined },
    mcpAddress: "https://api.test/mcp",
  });
  const ctx = {
    identity: { store: createStore(() => ({ name: "Ben" })) },
    comeBack: () => () => undefined,
    usage: null,
    app: { store: createStore(() => ({ settingsTab: null })) },
    onScreen: vi.fn(),
    platform: { os: "windows" },
  } as unknown as AppContext;
  render(
    <Ctx.Provider value={ctx}>
      <ReviewScreen target={target} models={{ review, yourAi, chat }} />
    </Ctx.Provider>,
  );
  return { clock, review };
}

const tab = (name: RegExp) => screen.getByRole("tab", { name });
const pane = () => screen.getByRole("tabpanel");

describe("the review screen", () => {
  it("shows only the Ask and Notes tabs while the lecture loads", { timeout: ROOM_MS }, async () => {
    const answer = held<Lecture>();
    const { clock } = show({ getLecture: () => answer.promise }, { lectureId: "L1", classId: "C1", title: "Linear Algebra", ended: true });
    expect(screen.getByText("Loading the transcript…")).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Send this lecture to your AI" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Send to ChatGPT" })).toBeNull();
    fireEvent.click(tab(/Notes/));
    expect(pane().textContent).toContain("Writing the notes…");
    fireEvent.click(tab(/Slides/));
    expect(pane().textContent).toBe("");
    fireEvent.click(tab(/Transcript/));
    expect(pane().textContent).toBe("");
    await act(async () => {
      answer.answer(lectureOf());
      await clock.advanceAsync(0);
    });
    expect(pane().textContent).toContain("Hello.");
    expect(tab(/Transcript/).textContent).toContain("1 min");
  });

  it("says the lecture did not load, offers to try again and shows the cards handed in", { timeout: ROOM_MS }, async () => {
    const cards = [{ trigger: "name" as const, at_ms: 61_000, concept: "Entropy", context: "Asked you", fragments: [{ text: "what is entropy", anchor_ms: 59_000 }] }];
    const { clock, review } = show({ getLecture: () => Promise.reject(new TypeError("down")) }, { lectureId: "L1", classId: null, title: "", cards }, false);
    await act(() => clock.advanceAsync(0));
    expect(screen.getByText("You’re offline.")).toBeTruthy();
    expect(screen.getByText("Saved. You’re offline.")).toBeTruthy();
    expect(screen.getByText("Entropy")).toBeTruthy();
    expect(screen.getByText("00:59")).toBeTruthy();
    const reload = vi.spyOn(review, "reload");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(reload).toHaveBeenCalled();
  });
});
