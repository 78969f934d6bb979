import { mkdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LiveView } from "../main/live/LiveView";
import { ChatModel } from "../shared/chat";
import { LiveSlides } from "../main/slides/live";
import { SlidesPicker } from "../main/slides/picker";
import { card as cardOf, recording, token, tokens } from "../shared/lecture/fixtures";
import { bundle, openPage, startBrowser, violations, type Browser } from "./support/browser";

// The island and freeze pages in Debian's Chromium, served by vl_page_server from the real asset
// table and policy, with a scripted stand-in for the shell's page interface. Screenshots go to
// VL_SCREENSHOTS (or the system's temporary folder) for a person to look at.

const shots = process.env.VL_SCREENSHOTS ?? join(tmpdir(), "vl-live-screens");

let browser: Browser | undefined;
let origin = "";
let slidesHarness = "";

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  [browser, slidesHarness] = await Promise.all([startBrowser(), bundle(join(__dirname, "support", "slides-harness.tsx"), "__slides")]);
  origin = browser.origin;
});

afterAll(async () => {
  await browser?.close();
});

interface ShellScript {
  label: string;
  answers: Record<string, unknown>;
  freeze?: unknown;
}

// Runs in the page before its scripts: a page interface that answers commands from a table, loops
// broadcasts back and lets the test emit native events.
function fakeShell(script: ShellScript) {
  type Listener = { event: string; cb: (m: { event: string; payload: unknown }) => void };
  const listeners: Listener[] = [];
  const calls: { command: string; args: unknown }[] = [];
  const w = window as unknown as Record<string, unknown>;
  const emit = (event: string, payload: unknown) => {
    for (const l of [...listeners]) if (l.event === event) l.cb({ event, payload });
  };
  w.__VL_CALLS__ = calls;
  w.__VL_EMIT__ = emit;
  if (script.freeze) w.__VL_FREEZE__ = script.freeze;
  w.__VL_IPC__ = {
    label: script.label,
    invoke(command: string, args: { event?: string; payload?: unknown } = {}) {
      calls.push({ command, args });
      if (command === "plugin:event|emit") emit(String(args.event), args.payload ?? null);
      return Promise.resolve(command in script.answers ? script.answers[command] : null);
    },
    listen(event: string, cb: Listener["cb"]) {
      const l = { event, cb };
      listeners.push(l);
      return Promise.resolve(() => {
        listeners.splice(listeners.indexOf(l), 1);
        return Promise.resolve(null);
      });
    },
  };
}

async function open(path: string, script: ShellScript, viewport: { width: number; height: number }): Promise<Page> {
  const { page } = await openPage(browser!, path, [`(${fakeShell.toString()})(${JSON.stringify(script)})`]);
  await page.setViewportSize(viewport);
  return page;
}

// The page drew under the completed policy without a refusal.
async function closeClean(page: Page): Promise<void> {
  expect(await violations(page)).toEqual([]);
  await page.close();
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __VL_EMIT__: (e: string, p: unknown) => void }).__VL_EMIT__(e, p), [event, payload] as const);
const commands = (page: Page) =>
  page.evaluate(() => (window as unknown as { __VL_CALLS__: { command: string }[] }).__VL_CALLS__.map((c) => c.command));

async function screenshot(page: Page, name: string): Promise<void> {
  const file = join(shots, `${name}.png`);
  await page.screenshot({ path: file, omitBackground: true });
  expect(statSync(file).size).toBeGreaterThan(2000);
}

const never = new Proxy({}, { get: () => () => Promise.reject(new Error("not in this test")) }) as never;

const placement = { anchor: "top", look: "pill", notch: { width: 0, height: 30 }, pill: { x: 368, y: 0 } };
const card = {
  type: "card", trigger: "name", at_ms: 754_000, concept: "Entropy", context: "Ana, what does the second law say?",
  fragments: [{ text: "Entropy of a closed system never decreases", anchor_ms: 752_000, key: "never decreases" },
    { text: "Heat flows from hot to cold", anchor_ms: 754_000 }],
  answer: "The entropy of a closed system never goes down.", key: "never goes down", name: "Ana",
  source: { url: "https://www.example.org/entropy", title: "Entropy" },
};

describe("the island", () => {
  it("opens its panel for a name card and draws it", async () => {
    const page = await open("/mascot.html", { label: "mascot", answers: { mascot_placement: placement } }, { width: 736, height: 488 });
    await emit(page, "capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    await emit(page, "capture://state", { status: "recording", degraded: false, elapsedMs: 1_860_000 });
    await emit(page, "session://message", { type: "tokens", tokens: [
      { text: "So the second law tells us something about disorder", start_ms: 740_000, end_ms: 748_000, is_final: true }] });
    await emit(page, "mascot://placement", placement);
    await emit(page, "session://message", card);
    await page.getByText("Your name").waitFor();
    expect(await page.getByRole("button", { name: /the lecture panel, recording/ }).textContent()).toContain("31m");
    expect(await page.locator("mark").first().textContent()).toBe("never goes down");
    expect(await commands(page)).toContain("panel_open");
    await screenshot(page, "island-card");
    await closeClean(page);
  });

  it("keeps everything its panel draws within the height it fits, under a long paragraph too", async () => {
    const page = await open("/mascot.html", { label: "mascot", answers: { mascot_placement: placement } }, { width: 736, height: 488 });
    await emit(page, "capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    await emit(page, "capture://state", { status: "recording", degraded: false, elapsedMs: 120_000 });
    await emit(page, "mascot://placement", placement);
    // Opened by the student once the greeting has folded it.
    await page.getByRole("button", { name: "Open the lecture panel, recording" }).click({ timeout: 10_000 });
    await page.getByRole("button", { name: "Catch me up" }).waitFor();
    const said = (words: number) => Array.from({ length: words }, (_, i) => `word${i}`).join(" ");
    // Where the panel's drawing ends below the island's top, and the body height last fitted.
    // The island's drawing runs from the tab's top to the card's bottom.
    const drawn = () => page.evaluate(() => {
      const top = document.querySelector<HTMLElement>("[data-shape] > button")!.getBoundingClientRect().top;
      const bottom = document.querySelector<HTMLElement>("[data-panel]")!.getBoundingClientRect().bottom;
      const fits = (window as unknown as { __VL_CALLS__: { command: string; args: { body: number } }[] }).__VL_CALLS__
        .filter((c) => c.command === "panel_fit");
      return {
        panel: Math.round(bottom - top),
        buttons: Math.round(document.querySelector('button[title^="Marks this moment"]')!.getBoundingClientRect().bottom - top),
        body: fits.at(-1)?.args.body ?? null,
      };
    });
    // A short paragraph, then one the professor keeps talking in for a minute and a half.
    for (const [n, words] of [[1, 12], [2, 240]] as const) {
      await emit(page, "session://message", { type: "tokens", tokens: [
        { text: "So the second law tells us something about disorder.", start_ms: 0, end_ms: 4_000, is_final: true },
        { text: said(words), start_ms: 30_000, end_ms: 30_000 + words * 400, is_final: n === 1 }] });
      await page.getByText(`word${words - 1}`).waitFor({ state: "attached" });
      await page.waitForFunction(() => {
        const top = document.querySelector<HTMLElement>("[data-shape] > button")!.getBoundingClientRect().top;
        const bottom = document.querySelector<HTMLElement>("[data-panel]")!.getBoundingClientRect().bottom;
        const fits = (window as unknown as { __VL_CALLS__: { command: string; args: { body: number } }[] }).__VL_CALLS__
          .filter((c) => c.command === "panel_fit");
        return fits.length > 0 && Math.abs(fits.at(-1)!.args.body - (bottom - top - 30)) <= 1;
      }).catch(() => undefined);
      const d = await drawn();
      // The native side sizes the panel to the strip and at most 320 px of body below it.
      const room = 30 + Math.min(d.body ?? 0, 320);
      expect(d.body, `paragraph ${n}`).not.toBeNull();
      expect(d.panel, `paragraph ${n}: the panel within the fitted room`).toBeLessThanOrEqual(room);
      expect(d.buttons, `paragraph ${n}: the help buttons within it`).toBeLessThanOrEqual(room);
    }
    // The newest words are the ones in view.
    const seen = await page.evaluate(() => {
      const box = document.querySelector('button[aria-label^="The last words said"]')!.getBoundingClientRect();
      const last = [...document.querySelectorAll("span")].find((s) => s.textContent === "word239 ")!.getBoundingClientRect();
      return last.top >= box.top && last.bottom <= box.bottom;
    });
    expect(seen).toBe(true);
    await screenshot(page, "island-long-paragraph");
    await closeClean(page);
  });

  it("keeps its help buttons where they are while the words come", async () => {
    const page = await open("/mascot.html", { label: "mascot", answers: { mascot_placement: placement } }, { width: 736, height: 488 });
    await emit(page, "capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    await emit(page, "capture://state", { status: "recording", degraded: false, elapsedMs: 60_000 });
    await emit(page, "mascot://placement", placement);
    await page.getByRole("button", { name: "Open the lecture panel, recording" }).click({ timeout: 10_000 });
    const help = page.getByRole("button", { name: "Catch me up" });
    await help.waitFor();
    const before = await help.boundingBox();
    // A paragraph said a few words at a time until it fills lines, then the next one, and words
    // not final yet: each step ends with word<n>.
    let n = 0;
    const said = (count: number) => Array.from({ length: count }, () => `word${n++}`).join(" ");
    const steps = [
      () => [token(said(3), 0, 1_000)],
      () => [token(said(12), 1_000, 5_000)],
      () => [token(said(40), 5_000, 14_000)],
      () => [token(said(4), 40_000, 41_000)],
      () => [token(said(60), 41_000, 59_000), token(said(5), 59_000, 60_000, { is_final: false })],
    ];
    for (const [i, step] of steps.entries()) {
      await emit(page, "session://message", tokens(...step()));
      const last = `word${n - 1}`;
      await page.getByText(last, { exact: true }).waitFor({ state: "attached" });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect(await help.boundingBox(), `step ${i + 1}`).toEqual(before);
      // The newest word is the one in view, and a short line starts at the box's left.
      const seen = await page.evaluate((word) => {
        const box = document.querySelector('button[aria-label^="The last words said"]')!.getBoundingClientRect();
        const el = [...document.querySelectorAll("span")].find((s) => s.textContent === `${word} `)!;
        const newest = el.getBoundingClientRect();
        const line = el.parentElement!.getBoundingClientRect();
        return { inside: newest.left >= box.left && newest.right <= box.right && newest.bottom <= box.bottom, fits: line.width <= box.width - 24,
          left: Math.round(line.left - box.left) };
      }, last);
      expect(seen.inside, `step ${i + 1}: ${last} in view`).toBe(true);
      if (seen.fits) expect(seen.left, `step ${i + 1}: a short line at the left`).toBeLessThanOrEqual(12);
    }
    await screenshot(page, "island-last-words");
    await closeClean(page);
  });

  it("folds on Escape and dismisses the card", async () => {
    const page = await open("/mascot.html", { label: "mascot", answers: { mascot_placement: placement } }, { width: 736, height: 488 });
    await emit(page, "capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    await emit(page, "capture://state", { status: "recording", degraded: false, elapsedMs: 0 });
    await emit(page, "mascot://placement", placement);
    await emit(page, "session://message", card);
    await page.getByText("Your name").waitFor();
    await page.keyboard.press("Escape");
    await page.getByText("Your name").waitFor({ state: "detached" });
    await page.waitForFunction(() =>
      (window as unknown as { __VL_CALLS__: { command: string }[] }).__VL_CALLS__.some((c) => c.command === "panel_close"));
    expect(await commands(page)).toContain("card_dismissed");
    await closeClean(page);
  });
  it("opens the wide discussion view with its answers and points", async () => {
    const page = await open("/mascot.html", { label: "mascot", answers: { mascot_placement: placement } }, { width: 736, height: 488 });
    await emit(page, "capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    await emit(page, "capture://state", { status: "recording", degraded: false, elapsedMs: 2_400_000 });
    await emit(page, "session://message", { type: "mode", mode: "discussion", reason: "class", discussion_left_s: 900 });
    await emit(page, "session://message", { type: "tokens", tokens: [
      { text: "So what would happen if we removed the wall between the two gases", start_ms: 2_390_000, end_ms: 2_398_000, is_final: true }] });
    await emit(page, "mascot://placement", placement);
    await emit(page, "session://message", { ...card, trigger: "question", at_ms: 2_380_000, context: "Why does mixing raise the entropy?",
      answer: "There are far more mixed arrangements than separate ones.", key: "far more",
      also: [{ at_ms: 2_385_000, context: "Can it go back by itself?", answer: "Not in practice: the odds are vanishingly small.", key: "vanishingly" }] });
    await emit(page, "session://message", { type: "points", topic: "Mixing gases", nudge: "count", at_ms: 2_399_000, items: [
      { id: "count", text: "Count the arrangements", say: "Could we count how many ways the molecules can sit?", kind: "question", state: "open" },
      { id: "heat", text: "No heat is needed", say: "Mixing happens with no heat flowing at all.", kind: "fact", state: "mine" },
      { id: "second", text: "It is the second law at work", say: "That is the second law in action.", kind: "why", state: "said" },
    ] });
    await page.getByRole("button", { name: "Open wide: answers and points, new points" }).first().click();
    await page.locator("[data-view=wide]").waitFor();
    await page.getByRole("button", { name: /Count the arrangements/ }).click();
    await page.getByText("Could we count how many ways the molecules can sit?").waitFor();
    expect(await page.evaluate(() =>
      (window as unknown as { __VL_CALLS__: { command: string; args: { big?: unknown } }[] }).__VL_CALLS__
        .filter((c) => c.command === "panel_open").map((c) => c.args.big))).toContain("wide");
    // The answers: the card's own and the question asked after it, newest first.
    expect(await page.locator("[aria-label=Answers] li").allTextContents()).toEqual([
      "“Can it go back by itself?” 39:45Not in practice: the odds are vanishingly small.",
      "“Why does mixing raise the entropy?” 39:40There are far more mixed arrangements than separate ones.",
    ]);
    await page.waitForTimeout(400); // let the entering lists settle before the picture
    await screenshot(page, "island-wide");
    await closeClean(page);
  });
});

describe("the freeze view", () => {
  const view = {
    name: "Ana", asked: "What does the second law say?", stamp: "12:34", answer: "The entropy of a closed system never goes down.",
    key: "never goes down", label: "Why", steps: false,
    points: [{ text: "Entropy of a closed system never decreases", key: "never decreases" }, { text: "Heat flows from hot to cold", key: null }],
    preview: false,
  };

  it("covers the screen with its frost and puts itself away after Got it", async () => {
    const page = await open("/freeze.html", { label: "freeze", answers: {}, freeze: view }, { width: 1280, height: 800 });
    await page.getByRole("alertdialog", { name: "They just said your name: Ana" }).waitFor();
    // The frost comes in a slice a frame after the view's first paint: the picture waits for all of it.
    await page.locator("canvas[data-frost=drawn]").waitFor({ state: "attached" });
    await screenshot(page, "freeze-view");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain("Got it");
    await page.getByRole("button", { name: /Got it/ }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __VL_CALLS__: { command: string }[] }).__VL_CALLS__.some((c) => c.command === "freeze_hide"));
    expect(await commands(page)).toEqual(expect.arrayContaining(["plugin:event|emit", "freeze_hide"]));
    await closeClean(page);
  });

  it("puts itself away without its animation", async () => {
    const page = await open("/freeze.html", { label: "freeze", answers: {}, freeze: view }, { width: 800, height: 600 });
    await page.getByRole("alertdialog").waitFor();
    // A stylesheet without the leaving animation: no animationend ever comes.
    await page.evaluate(() => {
      for (const sheet of [...document.styleSheets]) {
        const rules = [...sheet.cssRules];
        for (let k = rules.length - 1; k >= 0; k--) {
          if ((rules[k] as CSSStyleRule).selectorText === ".vl-frost-out") sheet.deleteRule(k);
        }
      }
    });
    await page.keyboard.press("Escape");
    await page.waitForFunction(() =>
      (window as unknown as { __VL_CALLS__: { command: string }[] }).__VL_CALLS__.some((c) => c.command === "freeze_hide"), undefined, { timeout: 3000 });
    await page.close();
  });
});

describe("the live view", () => {
  it("draws the transcript with its markers, the bar and the questions", async () => {
    const r = recording(0);
    r.status("recording", { elapsedMs: 0 });
    const said = [
      ["Today we look at the second law of thermodynamics.", 700_000],
      ["Entropy is a measure of how many ways a system can be arranged.", 716_000],
      ["Can someone tell me what happens to entropy in a closed system?", 748_000],
      ["It never decreases, right?", 762_000, { role: "student", name: "Ana", segment_id: "g7", speaker: "S2" }],
    ] as const;
    const deck = (id: string, title: string) => ({ id, title, module: null, kind: "slides", pages: 20, readable: true, source: "own", url: null });
    r.send({ type: "slides", decks: [deck("d0", "Lecture 4 - Heat engines")], picked_by: "student" });
    r.send({ type: "slides", decks: [deck("d1", "Lecture 5 - Entropy and the second law"), deck("d2", "Problem set 3")], picked_by: "heard", switched_from: ["d0"] });
    r.send(tokens(...said.map(([text, at, extra]) => token(text, at, at + 9000, { role: "professor", ...(extra ?? {}) }))));
    r.send({ type: "slide_now", deck_id: "d1", n: 4, title: "The second law" });
    r.send(tokens(token("Exactly, and that", 775_000, 777_000, { is_final: false, role: "professor" })));
    r.clock.advance(0);
    r.send(cardOf(750_000, { trigger: "question" }));
    r.send({ type: "mode", mode: "lecture", reason: "class", discussion_left_s: 0 });
    r.clock.advance(31 * 60_000);
    // A server render reads a store's first state; this one shows the lecture as it stands.
    r.model.store.getInitialState = r.model.store.getState;
    const markup = renderToStaticMarkup(createElement(LiveView, {
      model: r.model, scheduler: r.clock, look: { name: "Physics 101", color: "#0ea5e9", symbol: "physics" }, layout: "full",
      onLayout: () => undefined, onStop: () => undefined, onSettings: () => undefined, onTap: () => undefined,
      chat: new ChatModel(never), lectureId: "L1",
      slides: { live: new LiveSlides(new SlidesPicker({ api: never, addFile: never }), r.model, never), classId: "c1", lectureId: "L1" },
    }));
    expect(markup).toContain("Question to the room");
    expect(markup).toContain("Switched to Lecture 5 · Entropy");
    const page = await browser!.context.newPage();
    await page.setViewportSize({ width: 900, height: 560 });
    await page.goto(origin + "/", { waitUntil: "load" });
    await page.evaluate((html) => {
      document.body.innerHTML = html;
    }, markup);
    await page.getByText("Slide 4 · The second law").waitFor();
    await screenshot(page, "live-view");
    await page.close();
  });
});

describe("the slides picker", () => {
  const decks = Array.from({ length: 18 }, (_, i) => ({
    id: `d${i}`, title: `Week ${i + 1}: Topic number ${i + 1}`, module: "Module A", kind: "slides", pages: i === 3 ? null : 20,
    readable: i !== 1, source: i < 12 ? "canvas" : "own", url: null, week: i + 1,
  }));
  const answer = { guess: { deck_id: "d0", why: ["date"] }, decks };

  async function picker(align: "left" | "right") {
    const { page } = await openPage(browser!, "/", [slidesHarness]);
    await page.setViewportSize({ width: 520, height: 480 });
    await page.evaluate(([a, side]) => (window as unknown as { __slides: typeof import("./support/slides-harness") }).__slides.mountSlides(a as never, side as "left" | "right"), [answer, align] as const);
    await page.getByRole("button", { name: /^Today’s slides: Week 1 · Topic number 1\. Change$/ }).click();
    const dialog = page.getByRole("dialog", { name: "Today’s slides" });
    await dialog.waitFor();
    return { page, dialog };
  }
  const focused = (page: Page) => page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute("aria-label") ?? el?.closest("label")?.textContent ?? el?.tagName ?? "";
  });

  it("moves through its rows by keys, skipping the unreadable, and closes on Escape", async () => {
    const { page, dialog } = await picker("left");
    expect(await focused(page)).toBe("Search the slides");
    await page.keyboard.press("ArrowDown");
    expect(await focused(page)).toContain("Week 1 · Topic number 1");
    await page.keyboard.press("ArrowDown");
    expect(await focused(page)).toContain("Week 3 · Topic number 3");
    await page.keyboard.press("End");
    expect(await focused(page)).toContain("Week 18 · Topic number 18");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowUp");
    expect(await focused(page)).toBe("Search the slides");
    await page.keyboard.type("number 14");
    expect(await dialog.getByRole("checkbox").count()).toBe(1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focused(page)).toMatch(/^Today’s slides: /);
    await page.close();
  });

  it("stays 12 px inside the window, and closes on a press outside", async () => {
    const { page, dialog } = await picker("right");
    const box = (await dialog.boundingBox())!;
    expect(Math.round(box.x + box.width)).toBe(520 - 12);
    expect(Math.round(box.y + box.height)).toBeLessThanOrEqual(480 - 12);
    await screenshot(page, "slides-picker");
    await page.setViewportSize({ width: 440, height: 400 });
    await page.waitForFunction(() => {
      const r = document.querySelector('[role="dialog"]')!.getBoundingClientRect();
      return Math.round(r.right) === 440 - 12 && r.bottom <= 400 - 12;
    });
    await page.mouse.click(5, 470 - 80);
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });
});
