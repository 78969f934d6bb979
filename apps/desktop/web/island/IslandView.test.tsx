import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeClock } from "../shared/clock";
import { card } from "../shared/lecture/fixtures";
import { FakeShell } from "../shared/platform/fake-shell";
import { testWindow } from "../shared/platform/testing";
import { Island } from "./IslandView";
import { islandPage } from "./page";

// The island page on a fake shell, drawn as the page draws it.
async function island() {
  const shell = new FakeShell();
  for (const c of ["panel_open", "panel_close", "panel_fit", "mascot_placement", "assist", "catch_up", "set_mode"]) shell.handle(c, () => null);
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
  await settle();
  render(
    <Island model={page.model} panel={page.panel} discussion={page.discussion} clock={clock} takes={() => false}
      spellings={(f) => [f]} display={{ notchTime: true, notchTranscript: true, assistChord: "Ctrl+Shift+Space" }} openApp={() => undefined} />,
  );
  await act(async () => {
    shell.emit("capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    shell.emit("capture://state", { status: "recording", degraded: false, elapsedMs: 0 });
  });
  await settle();
  return { shell, clock, page, settle, hear };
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
