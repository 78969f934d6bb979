import { mkdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundle, openPage, startBrowser, type Browser } from "./support/browser";
import type * as Harness from "./support/live-harness";

// The live view with a whole lecture's transcript in Chromium: only the rows near the viewport are
// in the document, and following the end, "Back to now", citations and the chat separator work on
// the measured rows.

const shots = process.env.VL_SCREENSHOTS ?? join(tmpdir(), "vl-live-screens");
let browser: Browser | undefined;
let harness = "";

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  // One after the other: a harness that fails to bundle must not leave the browser and the page
  // server without their owner.
  harness = await bundle(join(__dirname, "support", "live-harness.tsx"), "__live");
  browser = await startBrowser();
});

afterAll(async () => {
  await browser?.close();
});

type Options = Parameters<typeof Harness.mountLive>[0];
type Call = "addLines" | "advance" | "ask" | "answer";

async function live(options: Options, viewport = { width: 900, height: 640 }): Promise<Page> {
  const { page } = await openPage(browser!, "/", [harness]);
  await page.setViewportSize(viewport);
  await page.evaluate((o) => {
    const w = window as unknown as { __live: typeof Harness; live: Harness.LiveHarness };
    w.live = w.__live.mountLive(o);
  }, options);
  await page.locator("[data-row]").first().waitFor();
  return page;
}

const call = (page: Page, name: Call, ...args: unknown[]) =>
  page.evaluate(([n, a]) => {
    const h = (window as unknown as { live: Record<string, (...x: unknown[]) => void> }).live;
    h[n as string]!(...(a as unknown[]));
  }, [name, args] as const);

// The transcript's scroll position and what it draws.
const seen = (page: Page) =>
  page.evaluate(() => {
    const el = document.querySelector<HTMLElement>("[data-following]")!;
    const rows = [...el.querySelectorAll<HTMLElement>("[data-row]")];
    const box = el.getBoundingClientRect();
    const visible = rows.filter((r) => {
      const b = r.getBoundingClientRect();
      return b.bottom > box.top && b.top < box.bottom;
    });
    return {
      fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight,
      top: el.scrollTop,
      height: el.clientHeight,
      following: el.dataset.following === "true",
      drawn: rows.length,
      first: visible[0]?.dataset.row ?? null,
      last: visible.at(-1)?.dataset.row ?? null,
    };
  });

const frames = (page: Page, n = 3) =>
  page.evaluate((count) => new Promise<void>((resolve) => {
    const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }), n);

// Each test draws a three-hour lecture with React's development build: slow on a loaded machine.
const SLOW = { timeout: 180_000 };

describe("the live transcript of a whole lecture", () => {
  it("draws only the rows near its end and follows the end as lines arrive", SLOW, async () => {
    const page = await live({ minutes: 180, layout: "full" });
    await frames(page);
    const start = await seen(page);
    // 540 lines: the document holds a window of them.
    expect(start.drawn).toBeLessThan(60);
    expect(start.fromEnd).toBeLessThanOrEqual(1);
    expect(start.last).toBe("10780000-");
    await call(page, "addLines", 3);
    await frames(page);
    const after = await seen(page);
    expect(after.fromEnd).toBeLessThanOrEqual(1);
    expect(after.last).toBe("10840000-");
    await screenshot(page, "live-view-long");
    await page.close();
  });

  it("stops following when scrolled up, stays put as lines arrive, and follows again near the end or on Back to now", SLOW, async () => {
    const page = await live({ minutes: 180, layout: "full" });
    await frames(page);
    const back = page.getByRole("button", { name: "Back to now" });
    expect(await back.count()).toBe(0);
    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, -1500);
    await back.waitFor();
    await frames(page);
    const up = await seen(page);
    expect(up.following).toBe(false);
    await call(page, "addLines", 5);
    await frames(page);
    const still = await seen(page);
    expect([still.top, still.first]).toEqual([up.top, up.first]);
    // Scrolling down to within 32 px of the end follows again.
    await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>("[data-following]")!;
      el.scrollTop = el.scrollHeight - el.clientHeight - 20;
    });
    await back.waitFor({ state: "detached" });
    await call(page, "addLines", 1);
    await frames(page);
    expect((await seen(page)).fromEnd).toBeLessThanOrEqual(1);
    // Far up, then Back to now.
    await page.mouse.wheel(0, -20_000);
    await back.waitFor();
    await frames(page);
    expect((await seen(page)).fromEnd).toBeGreaterThan(10_000);
    await back.click();
    await back.waitFor({ state: "detached" });
    await frames(page);
    const now = await seen(page);
    expect(now.fromEnd).toBeLessThanOrEqual(1);
    expect(now.last).toBe("10900000-");
    await page.close();
  });

  it("puts a cited line a third of the way down, highlighted, with its markers", SLOW, async () => {
    const page = await live({ minutes: 180, layout: "full" });
    await call(page, "ask");
    await call(page, "answer", [30 * 60_000 + 10_000]);
    await page.getByRole("button", { name: "Read it at 30:10" }).click();
    await page.getByRole("button", { name: "Back to now" }).waitFor();
    await frames(page);
    const place = await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>("[data-following]")!;
      const row = el.querySelector<HTMLElement>('[data-row="1800000-"]')!;
      const line = row.querySelector<HTMLElement>("[data-line]")!;
      return {
        offset: row.getBoundingClientRect().top - el.getBoundingClientRect().top,
        third: el.clientHeight / 3,
        lit: line.className.includes("bg-amber-50"),
        text: row.textContent,
      };
    });
    expect(Math.abs(place.offset - place.third)).toBeLessThanOrEqual(2);
    expect(place.lit).toBe(true);
    // The question card at 30:05 marks the line said then.
    expect(place.text).toContain("Question to the room");
    await screenshot(page, "live-view-cited");
    await page.close();
  });
});

describe("the chat separator", () => {
  const ask = (page: Page) => page.evaluate(() => document.querySelector('[aria-label="Ask"]')!.getBoundingClientRect().height);
  const body = (page: Page) => page.evaluate(() => document.querySelector('[role="separator"]')!.parentElement!.clientHeight);
  const writes = (page: Page) => page.evaluate(() => (window as unknown as { live: Harness.LiveHarness }).live.writes);
  const taps = (page: Page) => page.evaluate(() => (window as unknown as { live: Harness.LiveHarness }).live.taps);
  const value = async (page: Page) => Number(await page.getByRole("separator", { name: "Resize the chat" }).getAttribute("aria-valuenow"));

  it("drags the chat's share after 3 px and stores it for the layout on release", SLOW, async () => {
    const page = await live({ minutes: 180, layout: "side", share: { side: null, mini: 0.5 } }, { width: 420, height: 760 });
    const grip = page.getByRole("separator", { name: "Resize the chat" });
    const box = (await grip.boundingBox())!;
    const before = await ask(page);
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 3);
    await frames(page, 2);
    expect(await ask(page)).toBe(before);
    await page.mouse.move(x, y - 120, { steps: 4 });
    await frames(page, 2);
    const dragged = await ask(page);
    expect(Math.abs(dragged - (before + 120))).toBeLessThanOrEqual(2);
    expect(await writes(page)).toEqual([]);
    await page.mouse.up();
    await frames(page, 2);
    const stored = (await writes(page)).at(-1)!.liveChatShare!;
    expect(stored.mini).toBe(0.5);
    expect(Math.abs(stored.side! * (await body(page)) - dragged)).toBeLessThanOrEqual(2);
    expect(await taps(page)).toEqual(["chat_resize"]);
    // The transcript kept following its end while its room shrank.
    expect((await seen(page)).fromEnd).toBeLessThanOrEqual(1);
    await screenshot(page, "live-view-side");
    await page.close();
  });

  it("moves by keys, snaps to the whole body past the top, and goes back to automatic", SLOW, async () => {
    const page = await live({ minutes: 60, layout: "side" }, { width: 420, height: 760 });
    const grip = page.getByRole("separator", { name: "Resize the chat" });
    await grip.focus();
    const auto = await value(page);
    expect(Number(await grip.getAttribute("aria-valuemax"))).toBe(100);
    await page.keyboard.press("ArrowUp");
    await frames(page, 2);
    // From below the usual share up goes to it (240 px of the body).
    const usual = Math.round((240 / (await body(page))) * 100);
    expect(auto).toBeLessThan(usual);
    expect(await value(page)).toBe(usual);
    await page.keyboard.press("ArrowUp");
    await frames(page, 2);
    expect(await value(page)).toBe(usual + 5);
    await page.keyboard.press("End");
    await frames(page, 2);
    expect(await value(page)).toBe(100);
    expect((await seen(page)).height).toBe(0);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Home");
    await frames(page, 2);
    expect(await value(page)).toBe(Number(await grip.getAttribute("aria-valuemin")));
    await page.keyboard.press("Enter");
    await frames(page, 2);
    expect(await value(page)).toBe(auto);
    expect((await writes(page)).map((w) => w.liveChatShare?.side === null)).toEqual([false, false, false, false, false, true]);
    await page.close();
  });

  it("opens the mini window at its stored share with the whole transcript, and keeps the side share while changing it", SLOW, async () => {
    // The mini window's size on a large monitor.
    const page = await live({ minutes: 60, layout: "mini", share: { side: 0.3, mini: 0.6 } }, { width: 360, height: 520 });
    const grip = page.getByRole("separator", { name: "Resize the chat" });
    // The stored shares are read after the first drawing.
    await page.waitForFunction(() => document.querySelector('[role="separator"]')?.getAttribute("aria-valuenow") === "60");
    await frames(page, 2);
    const page0 = await body(page);
    expect(Math.abs((await ask(page)) - 0.6 * page0)).toBeLessThanOrEqual(1);
    // With a share set, the transcript is the whole lecture rather than its last two lines.
    const shared = await seen(page);
    expect(shared.drawn).toBeGreaterThan(2);
    expect(shared.fromEnd).toBeLessThanOrEqual(1);
    expect(shared.last).toBe("3580000-");
    await screenshot(page, "live-view-mini-share");

    await grip.focus();
    await page.keyboard.press("ArrowDown");
    await frames(page, 2);
    expect(await value(page)).toBe(55);
    expect((await writes(page)).at(-1)).toEqual({ liveChatShare: { side: 0.3, mini: 0.55 } });

    const box = (await grip.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const before = await ask(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 40, { steps: 4 });
    await page.mouse.up();
    await frames(page, 2);
    const dragged = await ask(page);
    expect(Math.abs(dragged - (before + 40))).toBeLessThanOrEqual(2);
    const stored = (await writes(page)).at(-1)!.liveChatShare!;
    expect(stored.side).toBe(0.3);
    expect(Math.abs(stored.mini! * page0 - dragged)).toBeLessThanOrEqual(2);

    // Automatic again: back to the last two lines.
    await grip.focus();
    await page.keyboard.press("Enter");
    await frames(page, 2);
    expect((await writes(page)).at(-1)).toEqual({ liveChatShare: { side: 0.3, mini: null } });
    expect((await seen(page)).drawn).toBe(2);
    expect(await taps(page)).toEqual(["chat_resize", "chat_resize", "chat_resize"]);
    await page.close();
  });
});

async function screenshot(page: Page, name: string): Promise<void> {
  const file = join(shots, `${name}.png`);
  await page.screenshot({ path: file });
  expect(statSync(file).size).toBeGreaterThan(2000);
}
