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
import { handOffQuestion } from "./models";
import type { DeviceSettings } from "../../shared/platform";
import type { Lecture } from "../../shared/api";
import { idea, notesOf, seg } from "./testing";
import { summary } from "../../shared/chat/testing";
import { settle } from "../../shared/clock";

afterEach(cleanup);

// Rendering on a shared, busy machine: give each test room.
const ROOM_MS = 30_000;

function show(api: Partial<ReviewApi>, target: ReviewTarget, online = true, settings: Partial<DeviceSettings> = {}) {
  const clock = new FakeClock(new Date(2026, 2, 4, 12).getTime());
  const chatApi = new FakeChatApi();
  const chat = new ChatModel(chatApi, { newId: () => "chat-1" });
  const copied: string[] = [];
  const opened: string[] = [];
  const back: (() => void)[] = [];
  const focus: (() => void)[] = [];
  const yourAi = new YourAiModel({
    api: { listConnectedApps: async () => ({ apps: [] }) },
    settings: { read: async () => ({ ...defaultSettings(), ...settings }), write: async () => undefined },
    links: { open: async (url) => void opened.push(url) },
    clipboard: { writeText: async (text) => void copied.push(text) },
    mcpAddress: "https://api.test/mcp",
  });
  const review: ReviewModel = new ReviewModel({
    api: { getLecture: async () => lectureOf(), writeNotes: vi.fn(), getLectureSlides: async () => ({ decks: [], slides: [] }), pickLectureSlides: vi.fn(), ...api } as ReviewApi,
    clock, timing: reviewTiming(() => online), chat, deckLabel: (d) => d.title,
    handOff: (question) => handOffQuestion(review, yourAi, question),
  });
  const ctx = {
    identity: { store: createStore(() => ({ name: "Ben" })) },
    comeBack: (handler: () => void) => {
      back.push(handler);
      return () => undefined;
    },
    refocus: (handler: () => void) => {
      focus.push(handler);
      return () => undefined;
    },
    usage: null,
    app: { store: createStore(() => ({ settingsTab: null })) },
    onScreen: vi.fn(),
    platform: { os: "windows", links: { open: async () => undefined }, clipboard: { writeText: async () => undefined } },
    clock,
  } as unknown as AppContext;
  render(
    <Ctx.Provider value={ctx}>
      <ReviewScreen target={target} models={{ review, yourAi, chat }} />
    </Ctx.Provider>,
  );
  return { clock, review, chatApi, copied, opened, back: () => back.forEach((h) => h()), focus: () => focus.forEach((h) => h()) };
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

  // The Ask tab is the hand-off page until the student picks the built-in chat: a question asked
  // from a button goes to their own app as its prompt, never to the built-in chat.
  it.each([
    ["the default setting", {}, "outside"],
    ["the built-in chat chosen", { velmoraAi: true }, "chat"],
  ] as const)("an ask link with %s", { timeout: ROOM_MS }, async (_, settings, where) => {
    const notes = notesOf({ ideas: [idea("Eigenvectors", 0)] });
    const { clock, chatApi, copied, opened } = show({ getLecture: async () => lectureOf({ notes }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" }, true, settings);
    await act(() => clock.advanceAsync(0));
    fireEvent.click(await screen.findByRole("button", { name: "Ask about it" }));
    await act(() => clock.advanceAsync(0));
    const question = "Explain Eigenvectors simply, with the example from class.";
    if (where === "outside") {
      expect(screen.getByRole("heading", { name: "Send this lecture to ChatGPT" })).toBeTruthy();
      expect(screen.getByRole("status").textContent).toBe("Lecture copied. Press Ctrl+V in ChatGPT.");
      expect(copied).toHaveLength(1);
      expect(copied[0]!.startsWith(`${question}\n\nMy lecture, recorded with Velmora, is below.`)).toBe(true);
      expect(opened).toEqual(["https://chatgpt.com/"]);
      expect(chatApi.asked).toEqual([]);
    } else {
      expect(chatApi.asked.map((a) => a.request.message)).toEqual([question]);
      expect(copied).toEqual([]);
    }
  });

  // A citation inside a long paragraph opens the transcript on the line said at that moment.
  it("opens a saved answer's citation on the line that holds the moment", { timeout: ROOM_MS }, async () => {
    const said = (n: number) => `${"Sentence number ".repeat(8)}${n} of the lecture.`;
    const segments = [seg(0, 10_000, said(1)), seg(10_000, 20_000, said(2)), seg(20_000, 30_000, said(3))];
    const { clock, chatApi } = show({ getLecture: async () => lectureOf({ segments }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra", ended: true }, true, { velmoraAi: true });
    await act(() => clock.advanceAsync(0));
    await act(async () => {
      chatApi.lists[0]!.resolve({ chats: [summary("c1", "Sentences")] });
      await settle();
    });
    fireEvent.click(screen.getByRole("button", { name: /Sentences/ }));
    await act(async () => {
      chatApi.chats[0]!.resolve({
        chat: {
          id: "c1", title: "Sentences", updated_at: "2026-03-04T10:00:00Z", lecture_id: "L1",
          turns: [
            { role: "student", text: "What was sentence two?", citations_ms: [], invented_ms: [], sources: [] },
            { role: "assistant", text: "It was said early on.", citations_ms: [15_000], invented_ms: [], sources: [] },
          ],
        },
      });
      await settle();
    });
    fireEvent.click(screen.getByRole("button", { name: "Read it at 00:15" }));
    const sheet = screen.getByRole("complementary", { name: "Transcript" });
    expect(sheet.querySelector('[aria-current="true"][data-line]')?.textContent).toContain("2 of the lecture.");
  });

  // A long paragraph is shown as lines with their own times: a moment inside it sits under the
  // line said over it, not under the paragraph's first.
  it("puts each moment under the line said at it", { timeout: ROOM_MS }, async () => {
    const said = (n: number) => `${"Sentence number ".repeat(8)}${n} of the lecture.`;
    const segments = [seg(0, 10_000, said(1)), seg(10_000, 20_000, said(2)), seg(20_000, 30_000, said(3)), seg(50_000, 52_000, "Next.")];
    const card = (id: string, at_ms: number) => ({ id, trigger: "question" as const, at_ms, concept: "", context: "", substance: [] });
    const cards = [card("c1", 2_000), card("c2", 15_000), card("c3", 35_000)];
    const { clock } = show({ getLecture: async () => lectureOf({ segments, cards }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" });
    await act(() => clock.advanceAsync(0));
    fireEvent.click(tab(/Transcript/));
    const lines = [...pane().querySelectorAll("[data-line]")].map((l) => [l.firstElementChild!.textContent, (l.textContent!.match(/\d\d:\d\d · Question/g) ?? []).join()]);
    expect(lines).toEqual([
      ["00:00", "00:02 · Question"],
      ["00:10", "00:15 · Question"],
      ["00:20", "00:35 · Question"],
      ["00:50", ""],
    ]);
  });

  it("shows and copies the notes' title cleaned", { timeout: ROOM_MS }, async () => {
    const notes = notesOf({ title: "**Eigen**values and \\(\\lambda\\)" });
    const { clock, copied } = show({ getLecture: async () => lectureOf({ notes }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" });
    await act(() => clock.advanceAsync(0));
    expect(screen.getByRole("heading", { level: 1, name: "Eigenvalues and λ" })).toBeTruthy();
    fireEvent.click(tab(/Transcript/));
    fireEvent.click(screen.getByRole("button", { name: "Copy transcript" }));
    fireEvent.click(tab(/ChatGPT|Your AI/));
    fireEvent.click(screen.getByRole("button", { name: "Send to ChatGPT" }));
    await act(() => clock.advanceAsync(0));
    expect(copied).toHaveLength(2);
    expect(copied[0]!.startsWith("Eigenvalues and λ\nLinear Algebra · ")).toBe(true);
    expect(copied[1]).toContain("\n\nEigenvalues and λ\nLinear Algebra · ");
  });

  // The copy's mark stays through a network return and settles when the window regains focus.
  it("keeps the hand-off's mark until the window regains focus", { timeout: ROOM_MS }, async () => {
    const { clock, back, focus } = show({}, { lectureId: "L1", classId: "C1", title: "Linear Algebra", ended: true });
    await act(() => clock.advanceAsync(0));
    fireEvent.click(screen.getByRole("button", { name: "Send to ChatGPT" }));
    await act(() => clock.advanceAsync(0));
    const status = "Lecture copied. Press Ctrl+V in ChatGPT.";
    expect(screen.getByRole("status").textContent).toBe(status);
    act(back);
    expect(screen.getByRole("status").textContent).toBe(status);
    await act(async () => {
      focus();
      await clock.advanceAsync(0);
    });
    expect(screen.queryByRole("status")).toBeNull();
  });

  // "Or use … instead" ends the built-in chat's start page, and leaves once there is a thread.
  it("offers the student's own app at the end of the start page only", { timeout: ROOM_MS }, async () => {
    const { clock, chatApi } = show({}, { lectureId: "L1", classId: "C1", title: "Linear Algebra" }, true, { velmoraAi: true, yourAi: "claude" });
    await act(() => clock.advanceAsync(0));
    fireEvent.click(tab(/Ask/));
    const way = screen.getByRole("button", { name: "Or use Claude instead" });
    const field = screen.getByRole("textbox", { name: "Ask about this lecture" });
    expect(field.compareDocumentPosition(way) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ask for a recap" }));
    await act(() => clock.advanceAsync(0));
    expect(chatApi.asked).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Or use Claude instead" })).toBeNull();
  });

  // The failure and empty screens of the notes, the check, the slides and the transcript.
  it("writes the notes again after a failure, from Try again", { timeout: ROOM_MS }, async () => {
    const writeNotes = vi.fn()
      .mockRejectedValueOnce(new TypeError("down"))
      .mockResolvedValueOnce({ notes: notesOf({ ideas: [idea("Eigenvectors", 0)] }) });
    const { clock } = show({ getLecture: async () => lectureOf({ notes: null }), writeNotes }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" });
    await act(() => clock.advanceAsync(0));
    expect(pane().textContent).toContain("The notes could not be written just now.The transcript is saved; they can be written from it any time.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(() => clock.advanceAsync(0));
    expect(screen.getByRole("heading", { name: "Eigenvectors" })).toBeTruthy();
  });

  it("shows a check question's answer on Show", { timeout: ROOM_MS }, async () => {
    const notes = notesOf({ ideas: [idea("Eigenvectors", 0)], check: [{ question: "What is an eigenvalue?", answer: "A stretch factor." }] });
    const { clock } = show({ getLecture: async () => lectureOf({ notes }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra", part: "quiz" });
    await act(() => clock.advanceAsync(0));
    expect(pane().textContent).toContain("1 question on this lecture. Answer in your head first.");
    expect(screen.queryByText("A stretch factor.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(screen.getByText("A stretch factor.")).toBeTruthy();
  });

  it("loads the slides again after a failure, and offers to add slides when there are none", { timeout: ROOM_MS }, async () => {
    const getLectureSlides = vi.fn().mockRejectedValueOnce(new TypeError("down")).mockResolvedValueOnce({ decks: [], slides: [] });
    const { clock } = show({ getLectureSlides }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" });
    await act(() => clock.advanceAsync(0));
    fireEvent.click(tab(/Slides/));
    await act(() => clock.advanceAsync(0));
    expect(pane().textContent).toContain("The slides could not be loaded just now.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(() => clock.advanceAsync(0));
    expect(pane().textContent).toContain("No slides for this lectureAdd them and each slide gets what was said over it.");
    expect(screen.getByRole("button", { name: "Add slides" })).toBeTruthy();
  });

  it("says when the transcript caught nothing", { timeout: ROOM_MS }, async () => {
    const { clock } = show({ getLecture: async () => lectureOf({ segments: [] }) }, { lectureId: "L1", classId: "C1", title: "Linear Algebra" });
    await act(() => clock.advanceAsync(0));
    fireEvent.click(tab(/Transcript/));
    expect(pane().textContent).toBe("Nothing was said that the transcript caught.");
  });
});
