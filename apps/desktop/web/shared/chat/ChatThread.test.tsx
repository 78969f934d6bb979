import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../clock";
import type { ChatEvent } from "../api";
import { ChatList } from "./ChatList";
import { ChatThread } from "./ChatThread";
import type { Frames } from "./frames";
import { Markdown } from "./Markdown";
import { ChatModel } from "./model";
import { QuestionBox } from "./QuestionBox";
import { FakeChatApi, summary } from "./testing";

describe("answers as Markdown", () => {
  const shown = (markdown: string) => {
    const onOpenLink = vi.fn();
    const { container } = render(<Markdown markdown={markdown} onOpenLink={onOpenLink} />);
    return { container, onOpenLink };
  };

  it("shows raw HTML as text and runs nothing", () => {
    const { container } = shown('Look <img src=x onerror="alert(1)"> here\n\n<script>alert(2)</script>\n\n<b>bold?</b>');
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(container.textContent).toContain("<script>alert(2)</script>");
  });

  it("opens web links through the link opener and shows other links as their text", () => {
    const { container, onOpenLink } = shown(
      "[notes](https://a.org/notes) and [evil](javascript:alert(1)) and [mail](mailto:a@b.c) and ![pic](https://a.org/p.png)",
    );
    expect(container.querySelector("a, img")).toBeNull();
    expect(screen.queryByRole("button", { name: "evil" })).toBeNull();
    expect(container.textContent).toContain("evil");
    fireEvent.click(screen.getByRole("button", { name: "notes" }));
    expect(onOpenLink).toHaveBeenCalledWith("https://a.org/notes");
  });

  it("typesets double-dollar math only, never throws on bad math, and makes no links from TeX", () => {
    const { container } = shown(
      "Costs $5 and $6. Then $$x^2$$ and $$\\frac{1$$ and $$\\href{javascript:alert(1)}{click}$$ and $$\\url{https://a.org}$$",
    );
    expect(container.textContent).toContain("Costs $5 and $6.");
    expect(container.querySelectorAll(".katex").length).toBe(3);
    expect(container.querySelector(".katex-error")?.textContent).toBe("\\frac{1");
    expect(container.querySelector("a")).toBeNull();
  });

  it("puts tables in a scrolling wrapper", () => {
    const { container } = shown("| a | b |\n|---|---|\n| 1 | 2 |");
    expect(container.querySelector("div.overflow-x-auto > table")).not.toBeNull();
  });
});

// Animation frames the test runs by hand.
function handFrames() {
  let waiting: ((t: number) => void)[] = [];
  let time = 0;
  const frames: Frames = (callback) => {
    waiting.push(callback);
    return () => (waiting = waiting.filter((c) => c !== callback));
  };
  const run = (count: number, ms = 16) => {
    for (let i = 0; i < count; i++) {
      time += ms;
      const now = waiting;
      waiting = [];
      act(() => now.forEach((c) => c(time)));
    }
  };
  return { frames, run };
}

describe("the thread", () => {
  let api: FakeChatApi;
  let chat: ChatModel;
  beforeEach(() => {
    api = new FakeChatApi();
    chat = new ChatModel(api, { newId: () => "chat-1" });
    chat.open("lecture-1");
  });
  const send = (...events: ChatEvent[]) => act(() => api.asked.at(-1)!.send(...events));
  const finish = async () => {
    api.asked.at(-1)!.end();
    await act(settle);
  };
  const done = (extra: Partial<Extract<ChatEvent, { type: "done" }>> = {}): ChatEvent =>
    ({ type: "done", citations_ms: [], invented_ms: [], sources: [], held_back: [], ...extra });

  it("paces a streaming answer in whole words, then shows where it was said", async () => {
    const { frames, run } = handFrames();
    const onCite = vi.fn();
    const copy = vi.fn(async () => undefined);
    render(<ChatThread chat={chat} paced frames={frames} onCite={onCite} citedMs={754_000} onOpenLink={vi.fn()} copy={copy} />);
    act(() => void chat.ask("What is an eigenvalue?"));
    expect(screen.getByText("Reading the lecture…")).toBeTruthy();
    // The answer's first piece stops inside a word: only the whole words before it show.
    send({ type: "delta", text: "An **eigenvalue** scales its vec" });
    run(1);
    expect(document.querySelector("article")!.textContent).toBe("An");
    run(40);
    expect(document.querySelector("article")!.textContent).toBe("An eigenvalue scales its");
    expect(document.querySelectorAll(".vl-word").length).toBeGreaterThan(0);
    send({ type: "delta", text: "tor: \\(A v = \\lambda v\\) (at 12:34). " });
    run(3);
    expect(document.querySelector("article")!.textContent).toMatch(/^An eigenvalue scales its vector:/);
    send({ type: "delta", text: "That is all." }, done({ citations_ms: [754_000, 3_723_000], invented_ms: [9_000] }));
    await finish();
    expect(screen.queryByText("Where it was said")).toBeNull();
    run(40);
    expect(document.querySelector("article .katex")).not.toBeNull();
    expect(screen.getByText("Where it was said")).toBeTruthy();
    const cited = screen.getByRole("button", { name: "Read it at 12:34" });
    expect(cited.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Read it at 1:02:03" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(cited);
    expect(onCite).toHaveBeenCalledWith(754_000);
    expect(screen.getByText("Not in this lecture’s transcript: 00:09. Check before you rely on it.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await act(settle);
    expect(copy).toHaveBeenCalledWith("An eigenvalue scales its vector: A v = λ v. That is all.");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("shows a failed answer with a retry, and a saved chat whole with its sources", async () => {
    const onOpenSource = vi.fn();
    render(<ChatThread chat={chat} paced onCite={vi.fn()} onOpenLink={vi.fn()} onOpenSource={onOpenSource} copy={vi.fn()}
      offer={() => <button type="button">Ask elsewhere</button>} />);
    act(() => void chat.ask("Why?"));
    send({ type: "delta", text: "Half" }, { type: "error", reason: "failed" });
    await finish();
    expect(screen.getByText("Could not answer just now.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(api.asked).toHaveLength(2);
    send(done());
    await finish();

    act(() => chat.openChat("saved"));
    await act(async () => {
      api.chats[0]!.resolve({
        chat: {
          id: "saved", title: "t", updated_at: "x", lecture_id: "lecture-1",
          turns: [
            { role: "student", text: "Who proved it?", citations_ms: [], invented_ms: [], sources: [] },
            { role: "assistant", text: "The lecture doesn’t say. Euler did.", citations_ms: [], invented_ms: [],
              sources: [{ url: "https://www.a.org/euler", title: "Euler" }, { url: "https://b.org", title: "" }] },
          ],
        },
      });
      await settle();
    });
    expect(screen.getByText("The lecture doesn’t say. Euler did.")).toBeTruthy();
    expect(screen.getByRole("img", { name: "With the web" })).toBeTruthy();
    // An answer with the web is not offered elsewhere.
    expect(screen.queryByRole("button", { name: "Ask elsewhere" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Sources/ }));
    const menu = screen.getByRole("menu", { name: "Sources" });
    expect([...menu.querySelectorAll("[role=menuitem]")].map((b) => b.textContent)).toEqual(["Aa.orgEuler", "Bb.orghttps://b.org"]);
    fireEvent.click(screen.getAllByRole("menuitem")[0]!);
    expect(onOpenSource).toHaveBeenCalledWith("https://www.a.org/euler");
  });

  it("offers an outside app under a last answer that says the lecture does not cover it", async () => {
    render(<ChatThread chat={chat} paced={false} onCite={vi.fn()} onOpenLink={vi.fn()} copy={vi.fn()}
      offer={() => <button type="button">Ask elsewhere</button>} />);
    act(() => void chat.ask("Who proved it?"));
    send({ type: "delta", text: "That isn't covered in the lecture." }, done());
    await finish();
    expect(screen.getByRole("button", { name: "Ask elsewhere" })).toBeTruthy();
  });
});

describe("the question box and the chat list", () => {
  it("sends on Enter, not with Shift or while composing, and refuses a blank or busy ask", async () => {
    const api = new FakeChatApi();
    const chat = new ChatModel(api, { newId: () => "chat-1" });
    chat.open("lecture-1");
    render(<QuestionBox chat={chat} />);
    const field = screen.getByRole("textbox", { name: "Ask about this lecture" }) as HTMLTextAreaElement;
    expect(field.placeholder).toBe("Ask anything about this lecture");
    expect(field.maxLength).toBe(2000);
    const ask = screen.getByRole("button", { name: "Ask" }) as HTMLButtonElement;
    expect(ask.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "Why?" } });
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(field, { key: "Enter", isComposing: true });
    expect(api.asked).toHaveLength(0);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(api.asked.map((a) => a.request.message)).toEqual(["Why?"]);
    fireEvent.change(field, { target: { value: "And then?" } });
    expect(ask.disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(api.asked).toHaveLength(1);
  });

  it("lists the saved chats with their time, marks the current one, and opens one", async () => {
    const api = new FakeChatApi();
    const chat = new ChatModel(api, { newId: () => "chat-1" });
    chat.open("lecture-1");
    const now = Date.parse("2026-03-04T10:05:00Z");
    const onOpen = vi.fn();
    render(<ChatList chat={chat} now={now} onOpen={onOpen} />);
    expect(screen.getByText("Your chats about this lecture stay here.")).toBeTruthy();
    await act(async () => {
      api.lists[0]!.resolve({ chats: [summary("c1", "Eigenvalues"), { ...summary("c2", "Traces"), updated_at: "2026-03-04T10:04:30Z" }] });
      await settle();
    });
    expect(screen.getAllByRole("button", { name: /Eigenvalues|Traces/ }).map((b) => b.textContent)).toEqual([
      "Eigenvalues5 min ago", "TracesNow",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /Traces/ }));
    expect(screen.getByRole("button", { name: /Traces/ }).getAttribute("aria-current")).toBe("true");
    // Pressing the chat already open opens nothing (and reports no reopening).
    fireEvent.click(screen.getByRole("button", { name: /Traces/ }));
    expect(api.chats.map((c) => c.id)).toEqual(["c2"]);
    expect(onOpen.mock.calls).toEqual([["c2"]]);
  });

  it("keeps a question asked while a saved chat loads, after the saved turns, and sends it with them", async () => {
    const api = new FakeChatApi();
    const chat = new ChatModel(api, { newId: () => "chat-1" });
    chat.open("lecture-1");
    render(
      <>
        <ChatList chat={chat} now={Date.parse("2026-03-04T10:05:00Z")} />
        <ChatThread chat={chat} paced={false} onCite={vi.fn()} onOpenLink={vi.fn()} copy={vi.fn()} />
        <QuestionBox chat={chat} />
      </>,
    );
    await act(async () => {
      api.lists[0]!.resolve({ chats: [summary("c1", "Eigenvalues")] });
      await settle();
    });
    fireEvent.click(screen.getByRole("button", { name: /Eigenvalues/ }));
    const field = screen.getByRole("textbox", { name: "Ask about this lecture" });
    fireEvent.change(field, { target: { value: "And the trace?" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByText("And the trace?")).toBeTruthy();
    await act(async () => {
      api.chats[0]!.resolve({
        chat: {
          id: "c1", title: "Eigenvalues", updated_at: "x", lecture_id: "lecture-1",
          turns: [
            { role: "student", text: "What is an eigenvalue?", citations_ms: [], invented_ms: [], sources: [] },
            { role: "assistant", text: "A scaling factor.", citations_ms: [], invented_ms: [], sources: [] },
          ],
        },
      });
      await settle();
    });
    const thread = () => [...document.querySelectorAll("[data-question] p, article")].map((e) => e.textContent);
    expect(thread()).toEqual(["What is an eigenvalue?", "A scaling factor.Copy", "And the trace?", "Reading the lecture…"]);
    expect(api.asked.map((a) => a.request.history)).toEqual([[
      { role: "student", content: "What is an eigenvalue?" },
      { role: "assistant", content: "A scaling factor." },
    ]]);
    act(() => api.asked[0]!.send({ type: "delta", text: "The sum of them." }, { type: "done", citations_ms: [], invented_ms: [], sources: [], held_back: [] }));
    api.asked[0]!.end();
    await act(settle);
    expect(thread()).toEqual(["What is an eigenvalue?", "A scaling factor.Copy", "And the trace?", expect.stringContaining("The sum of them.")]);
    fireEvent.change(field, { target: { value: "Next?" } });
    expect((screen.getByRole("button", { name: "Ask" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
