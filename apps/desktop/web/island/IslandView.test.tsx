import { act, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { describe, expect, it, vi } from "vitest";
import { FakeClock } from "../shared/clock";
import { card, token } from "../shared/lecture/fixtures";
import { FreezeOverlay } from "../freeze/FreezeOverlay";
import { FreezePage } from "../freeze/page-model";
import { readFreezeView } from "../freeze/view";
import { FakeShell } from "../shared/platform/fake-shell";
import { testWindow } from "../shared/platform/testing";
import { Island } from "./IslandView";
import { islandPage } from "./page";

// The island page on a fake shell, drawn as the page draws it.
async function island({ onName = "notch", os = "windows" }: { onName?: "notch" | "freeze"; os?: "windows" | "macos" } = {}) {
  const shell = new FakeShell();
  for (const c of ["panel_open", "panel_close", "panel_fit", "mascot_placement", "assist", "catch_up", "suggest", "set_mode",
    "freeze_show", "freeze_hide", "main_show", "card_dismissed", "keep_going", "capture_stop"]) shell.handle(c, () => null);
  shell.handle("mascot_slide", () => ({ x: 0, y: 0 }));
  shell.handle("mascot_slide_end", () => ({ at: 0.5, down: 0 }));
  shell.store.set("vl.device-settings", JSON.stringify({ onName }));
  const clock = new FakeClock(Date.parse("2026-12-16T09:00:00.000Z"));
  const { platform } = testWindow(shell, "mascot", { clock });
  const page = islandPage(platform, clock, (f) => [f], () => undefined);
  const settle = () => act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
  const hear = async (m: unknown) => {
    shell.emit("session://message", m);
    await act(async () => clock.advance(250));
    await settle();
  };
  const wait = async (ms: number) => {
    await act(async () => clock.advance(ms));
    await settle();
  };
  await settle();
  // Each time React commits a drawing of the island.
  let draws = 0;
  render(
    <Profiler id="island" onRender={() => draws++}>
      <Island model={page.model} panel={page.panel} discussion={page.discussion} clock={clock} takes={(c) => page.freeze.takes(c)}
        spellings={(f) => [f]} display={{ notchTime: true, notchTranscript: true, assistChord: "Ctrl+Shift+Space" }} openApp={() => undefined} os={os} />
    </Profiler>,
  );
  await act(async () => {
    shell.emit("capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    shell.emit("capture://state", { status: "recording", degraded: false, elapsedMs: 0 });
  });
  await settle();
  return { shell, clock, page, settle, hear, wait, draws: () => draws };
}

// The whole page on its platform, drawn in jsdom: slow on a loaded machine.
const PAGE_MS = 30_000;

describe("the island panel", { timeout: PAGE_MS }, () => {
  it.each([
    ["help", "Thinking…"],
    ["catch-up", "Marked. Catching you up…"],
  ])("shows the busy button while a %s request waits", async (kind, busy) => {
    const t = await island();
    // The native side tells every window when help was asked for (the key or the button).
    await act(async () => (kind === "help" ? t.shell.emit("assist://asked", null) : t.page.model.catchUp(5)));
    await t.settle();
    expect(screen.getByRole("button", { name: busy }).hasAttribute("disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: "Ask" })).toBeNull();
  });

  it("opens the wide view with the answers and points, one point's line at a time", async () => {
    const t = await island();
    await t.hear({ type: "mode", mode: "discussion", reason: "class", discussion_left_s: 600 });
    await t.hear({ type: "card", trigger: "question", at_ms: 65_000, concept: "", context: "Why does it rise?", fragments: [],
      answer: "Because heat flows in", key: "heat" });
    await t.hear({ type: "points", topic: "Entropy", nudge: "b", at_ms: 70_000, items: [
      { id: "a", text: "It only grows", say: "Say it only grows", kind: "fact", state: "said" },
      { id: "b", text: "Ask about the limit", say: "What happens at the limit?", kind: "question", state: "open" },
    ] });
    // The header's button; the card's size button has become the same button.
    const [header, inCard] = screen.getAllByRole("button", { name: "Open wide: answers and points, new points" });
    expect(inCard).toBeTruthy();
    fireEvent.click(header!);
    await t.settle();
    expect(t.shell.commands("panel_open").at(-1)?.args).toEqual({ big: "wide" });
    expect(t.page.panel.state.wide).toBe(true);
    // The answered card sits among the answers, not as the cue.
    expect(screen.getByText("“Why does it rise?”")).toBeTruthy();
    expect(screen.getByText("heat").tagName).toBe("MARK");
    expect(screen.queryByRole("button", { name: "Dismiss the card" })).toBeNull();
    expect(screen.getByText("Entropy")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /It only grows/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Ask about the limit/ }));
    expect(screen.getByText("What happens at the limit?")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Back to small" })[0]!);
    await t.settle();
    expect(t.page.panel.state.wide).toBe(false);
    expect(screen.getByRole("button", { name: "Dismiss the card" })).toBeTruthy();
  });

  it("offers the other mode when the figure is tapped with the panel open", async () => {
    const t = await island();
    await t.hear(card(5000));
    await act(async () => t.clock.advance(2000));
    await t.hear({ type: "mode", mode: "lecture", reason: "class", discussion_left_s: 0 });
    await act(async () => t.clock.advance(2000));
    fireEvent.click(screen.getByRole("img", { name: /Velmora/ }));
    expect(t.page.panel.state.open).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Make it a discussion" }));
    await t.settle();
    expect(t.shell.commands("set_mode").map((c) => c.args)).toEqual([{ mode: "discussion" }]);
  });

  it("measures the panel's content once it opens, though the page first drew it closed", async () => {
    // jsdom lays nothing out: a stand-in observer tells of a 230 px tall panel below the 30 px
    // strip and its 4 px gap when asked.
    const observed: { el: Element; fire(): void }[] = [];
    vi.stubGlobal("ResizeObserver", class {
      constructor(private readonly changed: () => void) {}
      observe(el: Element) {
        observed.push({ el, fire: () => this.changed() });
      }
      unobserve() {}
      disconnect() {}
    });
    try {
      const t = await island();
      expect(observed, "nothing to measure while the panel is closed").toEqual([]);
      await act(async () => t.page.panel.stripClick());
      await t.settle();
      expect(t.page.panel.state.open).toBe(true);
      const content = observed.at(-1);
      expect(content, "the panel's content is observed").toBeDefined();
      content!.el.getBoundingClientRect = () => ({ height: 230 }) as DOMRect;
      content!.el.parentElement!.getBoundingClientRect = () => ({ height: 264 }) as DOMRect;
      await act(async () => content!.fire());
      await t.settle();
      expect(t.shell.commands("panel_fit").at(-1)?.args).toEqual({ body: 234, big: false });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

// The lecture going on for `seconds` from `fromMs` on its timeline: an acknowledgement every second,
// and every third second a word, alternately still being heard and final.
async function goesOn(t: Awaited<ReturnType<typeof island>>, fromMs: number, seconds: number) {
  for (let i = 0; i < seconds; i++) {
    const at = fromMs + i * 1000;
    t.shell.emit("session://message", { type: "ack", at_ms: at });
    if (i % 3 === 0) t.shell.emit("session://message", { type: "tokens", tokens: [token(`word${i}`, at, at + 500, { is_final: i % 6 === 0 })] });
    await t.wait(1000);
  }
}

describe("what the island draws again", { timeout: PAGE_MS }, () => {
  it.each([
    ["the pill alone", async () => undefined],
    ["a card, its alert over and its question asked", async (t: Awaited<ReturnType<typeof island>>) => {
      await t.hear(card(5000, { answer: "Say entropy" }));
      await t.wait(15_000);
      expect(screen.getByText("Useful?")).toBeTruthy();
    }],
  ])("is nothing while the lecture goes on under %s", async (_, before) => {
    const t = await island();
    await before(t);
    const drawn = t.draws();
    const heard = t.page.model.state.transcript.paragraphs.length;
    await goesOn(t, 20_000, 25);
    expect(t.page.model.state.transcript.paragraphs.length).toBeGreaterThan(heard);
    expect(t.page.model.state.ackMs).toBe(44_000);
    expect(t.draws() - drawn).toBe(0);
  });

  it("is the strip once a minute, as its minutes change", async () => {
    const t = await island();
    const start = t.page.model.state.startedAt!;
    expect(screen.getByText("0m")).toBeTruthy();
    await t.wait(start + 60_000 - 1 - t.clock.now());
    const drawn = t.draws();
    expect(screen.getByText("0m")).toBeTruthy();
    await t.wait(1);
    expect(screen.getByText("1m")).toBeTruthy();
    for (let i = 0; i < 24; i++) await t.wait(5000);
    expect(screen.getByText("3m")).toBeTruthy();
    expect(t.draws() - drawn).toBe(3);
  });

  it("is the words where the panel shows them: the last words, and what was heard since the name", async () => {
    const t = await island();
    await act(async () => t.page.panel.stripClick());
    await t.settle();
    expect(button("The last words said. Open the whole transcript").textContent).toBe("Listening. The lecture shows here.");
    await t.hear({ type: "tokens", tokens: [token("Entropy always grows", 1000, 2500)] });
    expect(button("The last words said. Open the whole transcript").textContent).toBe("Entropy always grows ");

    await t.hear(card(3000, { concept: "", context: "", lookup: "thinking", name: "Ada" }));
    await t.hear({ type: "tokens", tokens: [token("Ada, why does it grow?", 3000, 5000)] });
    expect(screen.getByText(/Ada, why does it grow\?/)).toBeTruthy();
  });
});

// Fifty words said one a second from 0 s: "w1" … "w50".
const fiftyWords = { type: "tokens", tokens: [token(Array.from({ length: 50 }, (_, i) => `w${i + 1}`).join(" "), 0, 50_000)] };
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const click = async (t: { settle: () => Promise<void> }, name: string | RegExp) => {
  fireEvent.click(button(name));
  await t.settle();
};

describe("the panel's cards as a student meets them", { timeout: PAGE_MS }, () => {
  it("lists every alert above the bullets, the last two on the small card, and all with what was just said on the big", async () => {
    const t = await island();
    await t.hear(fiftyWords);
    await act(async () => t.page.model.catchUp(5));
    await t.hear({ type: "catch_up_result", window_min: 5, from_ms: 0, to_ms: 40_000, now: null,
      alerts: [{ text: "Quiz on Friday", anchor_ms: 30_000 }],
      bullets: [{ text: "First idea", anchor_ms: 5_000 }, { text: "Second idea", anchor_ms: 15_000 }, { text: "Third idea", anchor_ms: 25_000 }] });
    expect(screen.getByText("“Quiz on Friday”").textContent).toBe("“Quiz on Friday”00:30");
    expect(screen.getByText("What you missed")).toBeTruthy();
    expect(screen.queryByText("First idea")).toBeNull();
    expect(screen.getByText("Second idea").textContent).toBe("Second idea00:15");
    expect(screen.getByText("Third idea")).toBeTruthy();
    expect(screen.queryByText("Just said")).toBeNull();

    await click(t, "Bigger: see all of it");
    expect(t.shell.commands("panel_open").at(-1)?.args).toEqual({ big: true });
    expect(screen.getByText("First idea")).toBeTruthy();
    expect(screen.getByText("Quiz on Friday", { exact: false })).toBeTruthy();
    expect(screen.getByText("Just said")).toBeTruthy();
    expect(screen.getByText(/^“…w5 w6 .* w40…”/)).toBeTruthy();
    // The lecture goes on: the big card stays big.
    await t.hear({ type: "tokens", tokens: [token("more", 51_000, 52_000)] });
    expect(button("Smaller")).toBeTruthy();
  });

  it("shows one question at a time on the small card and all of them, numbered, on the big", async () => {
    const t = await island();
    await act(async () => t.page.model.suggest());
    await t.hear({ type: "suggest_result", from_ms: 0, to_ms: 60_000, questions: [
      { text: "What limits it?", anchor_ms: 20_000, quote: "there is a limit" }, { text: "Why base two?", anchor_ms: 50_000 }] });
    expect(screen.getByText("What limits it?")).toBeTruthy();
    expect(screen.queryByText("Why base two?")).toBeNull();
    expect(screen.getByText("1 of 2")).toBeTruthy();
    expect(screen.getByText(/They said “there is a limit”/).textContent).toBe("They said “there is a limit”00:20");
    await click(t, "The next question");
    expect(screen.getByText("Why base two?")).toBeTruthy();
    expect(screen.queryByText("What limits it?")).toBeNull();

    await click(t, "Bigger: see all of it");
    expect(screen.getByText("2 questions")).toBeTruthy();
    expect(screen.queryByText("1 of 2")).toBeNull();
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toEqual(["What limits it?They said “there is a limit”00:20", "Why base two?00:50"]);
  });

  it("says where a single question came from", async () => {
    const t = await island();
    await act(async () => t.page.model.suggest());
    await t.hear({ type: "suggest_result", from_ms: 0, to_ms: 60_000, questions: [{ text: "What limits it?", anchor_ms: 20_000 }] });
    expect(screen.getByText("from 00:20")).toBeTruthy();
    expect(screen.queryByText(/of 1/)).toBeNull();
  });

  it("adds what they said around the card and the other questions asked to the big card", async () => {
    const t = await island();
    await t.hear(fiftyWords);
    await t.hear(card(30_000, { trigger: "question", context: "What grows?", answer: "Entropy grows", fragments: [{ text: "As heat flows", anchor_ms: 10_000 }],
      also: [{ at_ms: 20_000, context: "And the limit?", answer: "It has none", key: "none" }] }));
    expect(screen.getByText("1 of 2")).toBeTruthy();
    await click(t, "The next question");
    expect(screen.getByText("“And the limit?”")).toBeTruthy();
    await click(t, "Bigger: see all of it");
    // The big card is the card itself, with no pager, and lists the other question.
    expect(screen.queryByText("1 of 2")).toBeNull();
    expect(screen.getByText("Entropy grows")).toBeTruthy();
    expect(screen.getByText("They said")).toBeTruthy();
    expect(screen.getByText(/^“…w11 w12 .* w46…”/).textContent).toMatch(/00:10$/);
    expect(screen.getByText("Also asked")).toBeTruthy();
    expect(screen.getByText("“And the limit?”").textContent).toBe("“And the limit?”00:20");
    expect(screen.getByText("none").tagName).toBe("MARK");
  });

  it("opens a new card at its own question, not at the page the card before was turned to", async () => {
    const t = await island();
    const also = [{ at_ms: 2_000, context: "And the limit?", answer: "It has none" }];
    await t.hear(card(5000, { trigger: "question", context: "What grows?", answer: "Entropy grows", also }));
    await click(t, "The next question");
    expect(screen.getByText("2 of 2")).toBeTruthy();
    await t.hear(card(9000, { trigger: "question", context: "What falls?", answer: "Order falls", also }));
    expect(screen.getByText("1 of 2")).toBeTruthy();
    expect(screen.getByText("Order falls")).toBeTruthy();
  });

  it("shows the last words and the busy button while help is asked for beside a ready catch-up", async () => {
    const t = await island();
    await t.hear(fiftyWords);
    await act(async () => t.page.model.catchUp(5));
    await t.hear({ type: "catch_up_result", window_min: 5, from_ms: 0, to_ms: 40_000, now: { text: "On limits", anchor_ms: 40_000 }, alerts: [], bullets: [] });
    expect(screen.getByText("On limits")).toBeTruthy();
    await act(async () => t.shell.emit("assist://asked", null));
    await t.settle();
    expect(button("Thinking…").hasAttribute("disabled")).toBe(true);
    expect(button("The last words said. Open the whole transcript")).toBeTruthy();
    expect(screen.queryByText("On limits")).toBeNull();
  });

  it("keeps a dismissed card drawn while the panel folds", async () => {
    const t = await island();
    await t.hear(card(5000, { answer: "Say entropy" }));
    expect(t.page.panel.state.open).toBe(true);
    await click(t, "Dismiss the card");
    expect(t.page.panel.state.leaving).toBe(true);
    expect(screen.getByText("Say entropy")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Catch me up" })).toBeNull();
    await t.wait(180);
    expect(screen.queryByText("Say entropy")).toBeNull();
    expect(screen.queryByRole("button", { name: "Catch me up" })).toBeNull();
  });

  it("pops the class-over prompt open, counts its minutes on the wall clock, and keeps going or stops", async () => {
    const t = await island();
    await t.hear({ type: "class_over", stops_at: t.clock.now() + 30_000 });
    expect(t.page.panel.state.open).toBe(true);
    expect(screen.getByText("Class is over")).toBeTruthy();
    expect(screen.getByText("stops by itself in 1 min")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Catch me up" })).toBeNull();
    await click(t, "Keep going");
    expect(t.shell.commands("keep_going")).toHaveLength(1);
    // The panel the prompt opened folds away with it.
    expect(t.page.panel.state.leaving).toBe(true);
    await t.wait(180);
    expect(t.page.panel.state.open).toBe(false);
    expect(screen.queryByText("Class is over")).toBeNull();
    await t.hear({ type: "kept_going" });
    await t.hear({ type: "class_over", stops_at: t.clock.now() + 270_000 });
    expect(screen.getByText("stops by itself in 5 min")).toBeTruthy();
    await t.wait(60_000);
    expect(screen.getByText("stops by itself in 4 min")).toBeTruthy();
    await click(t, "Stop");
    expect(t.shell.commands("capture_stop")).toHaveLength(1);
  });

  it("writes long minutes smaller, marks a card body with more below, and takes the system's look before a placement", async () => {
    const sizes = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(500);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
    try {
      const t = await island({ os: "macos" });
      expect(document.querySelector("[data-look]")?.getAttribute("data-look")).toBe("notch");
      await t.hear(card(5000, { answer: "Say entropy" }));
      const body = screen.getByText("Say entropy").closest("[data-more]");
      expect(body?.getAttribute("tabindex")).toBe("0");
      await t.wait(100 * 60_000);
      expect(screen.getByText("100m").hasAttribute("data-long")).toBe(true);
    } finally {
      sizes.mockRestore();
      vi.restoreAllMocks();
    }
  });
});

describe("the island beside the freeze view and the keys", { timeout: PAGE_MS }, () => {
  // The freeze window's page on the same fake shell, which shows it the view `freeze_show` asks.
  async function withFreeze() {
    const t = await island({ onName: "freeze" });
    t.shell.handle("freeze_show", ({ view }) => {
      t.shell.emit("freeze://view", view, "freeze");
      return null;
    });
    const { platform } = testWindow(t.shell, "freeze", { clock: t.clock });
    const freeze = new FreezePage(platform, t.clock, readFreezeView);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    render(<FreezeOverlay page={freeze} />);
    await t.settle();
    return t;
  }

  it("puts a card away with Got it without opening the panel, and opens the panel for its next version", async () => {
    const t = await withFreeze();
    await t.hear(card(5000, { name: "Ada", answer: "Say entropy" }));
    expect(t.shell.commands("freeze_show")).toHaveLength(1);
    expect(screen.getByRole("alertdialog", { name: "They just said your name: Ada" })).toBeTruthy();
    expect(t.page.panel.state.open).toBe(false);
    await click(t, /Got it/);
    // jsdom runs no animation: the page's own fallback puts the view away.
    await t.wait(600);
    expect(t.shell.commands("freeze_hide")).toHaveLength(1);
    expect(t.page.panel.state.open, "putting the card away opens nothing").toBe(false);

    await t.hear(card(5000, { name: "Ada", answer: "Say entropy grows" }));
    expect(t.shell.commands("freeze_show")).toHaveLength(1);
    expect(t.page.panel.state.open).toBe(true);
    expect(screen.getByText("Say entropy grows")).toBeTruthy();
  });

  it("marks the key in the answer while a lookup still runs, and not in the lookup's words", async () => {
    const t = await withFreeze();
    await t.hear(card(5000, { name: "Ada", answer: "Say entropy", key: "entropy", lookup: "searching" }));
    const freeze = screen.getByRole("alertdialog");
    expect(freeze.querySelector("mark")?.textContent).toBe("entropy");
    await t.hear(card(6000, { name: "Ada", key: "Looking", lookup: "searching" }));
    expect(screen.getByRole("alertdialog").textContent).toContain("Looking it up on the web…");
    expect(screen.getByRole("alertdialog").querySelector("mark")).toBeNull();
  });

  it("tucks without dismissing a name card that only the freeze window shows", async () => {
    const t = await withFreeze();
    await t.hear(card(5000, { name: "Ada", answer: "Say entropy" }));
    await click(t, /the lecture panel/);
    expect(t.page.panel.state.open).toBe(true);
    expect(button("Catch me up")).toBeTruthy();
    await act(async () => t.shell.emit("mascot://tuck", null));
    await t.settle();
    expect(t.page.panel.state.open).toBe(false);
    expect(t.shell.commands("card_dismissed")).toEqual([]);
    expect(t.shell.commands("freeze_hide")).toEqual([]);
    expect(t.page.model.state.card).not.toBeNull();
  });

  it("does not open the main window on a double click whose first press slid the pill", async () => {
    // jsdom has no pointer capture.
    HTMLElement.prototype.setPointerCapture = () => undefined;
    const t = await island();
    await act(async () => t.shell.emit("mascot://placement", { anchor: "top", look: "pill", notch: { width: 0, height: 30 }, pill: { x: 10, y: 0 } }));
    await t.wait(3000);
    const strip = button(/the lecture panel/);
    const press = (x: number) => {
      fireEvent.pointerDown(strip, { button: 0, pointerId: 1, screenX: x, screenY: 0 });
      fireEvent.pointerUp(strip, { button: 0, pointerId: 1, screenX: x, screenY: 0 });
    };
    fireEvent.pointerDown(strip, { button: 0, pointerId: 1, screenX: 0, screenY: 0 });
    fireEvent.pointerMove(strip, { pointerId: 1, screenX: 20, screenY: 0 });
    fireEvent.pointerUp(strip, { button: 0, pointerId: 1, screenX: 20, screenY: 0 });
    fireEvent.click(strip);
    press(20);
    fireEvent.click(strip);
    fireEvent.doubleClick(strip);
    await t.settle();
    expect(t.shell.commands("mascot_slide_end")).toHaveLength(1);
    expect(t.shell.commands("main_show")).toEqual([]);
    // Two presses that did not slide open it.
    press(20);
    fireEvent.click(strip);
    press(20);
    fireEvent.click(strip);
    fireEvent.doubleClick(strip);
    await t.settle();
    expect(t.shell.commands("main_show")).toHaveLength(1);
  });

  it("comes back from the wide view in the big size", async () => {
    const t = await island();
    await t.hear({ type: "mode", mode: "discussion", reason: "class", discussion_left_s: 600 });
    await act(async () => t.page.model.catchUp(5));
    await t.hear({ type: "catch_up_result", window_min: 5, from_ms: 0, to_ms: 40_000, now: { text: "On limits", anchor_ms: 40_000 }, alerts: [], bullets: [] });
    await click(t, "Bigger: see all of it");
    await click(t, /^Open wide/);
    expect(t.page.panel.state.wide).toBe(true);
    await click(t, "Back to small");
    expect(t.shell.commands("panel_open").map((c) => c.args)).toEqual([{ big: false }, { big: true }, { big: "wide" }, { big: true }]);
    expect(button("Smaller")).toBeTruthy();
  });
});
