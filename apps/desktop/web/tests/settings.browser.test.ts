import { mkdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { servePages, type BuiltPages } from "./support/built-pages";
import { startStandIn, type StandIn } from "./support/standin/server";

// The settings sheet in Debian's Chromium: the main page built for the stand-in service on
// loopback and served under the program's completed policy, with the in-memory shell in place of
// the native side. Screenshots of every tab go to VL_SCREENSHOTS (or the temp dir).

const shots = process.env.VL_SCREENSHOTS ?? join(tmpdir(), "vl-settings-screens");

let service: StandIn;
let pages: BuiltPages;
let browser: Browser;
let shell = "";

// Runs in the page after the fake shell is installed: what the native side answers here.
function nativeSide() {
  const fake = (window as unknown as { __VL_FAKE__: import("../shared/platform").FakeShell }).__VL_FAKE__;
  fake.store.set("vl.device-settings", JSON.stringify({ microphone: "Desk USB microphone" }));
  fake.store.set("vl.last-version", "0.1.33");
  fake.handle("microphones", () => [
    { name: "Built-in Audio", builtIn: true, isDefault: true },
    { name: "Headset", builtIn: false, isDefault: false },
  ]);
  let login = false;
  fake.handle("login_item_get", () => login);
  fake.handle("login_item_set", ({ on }) => {
    login = on === true;
    return null;
  });
  // Another program holds Ctrl+Shift+J.
  fake.handle("keys_try", ({ chord }) => chord !== "Mod+Shift+KeyJ");
  fake.handle("keys_set", () => null);
  fake.handle("plugin:updater|check", () => ({ handle: 1, version: "0.1.34", current: "0.1.33", notes: "", date: "2026-12-01T10:00:00Z" }));
  fake.handle("plugin:updater|download", () => ({ handle: 2, size: 1024 }));
  fake.handle("plugin:updater|install", () => Promise.reject("the installer did not start"));
}

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startStandIn();
  pages = await servePages({ API_BASE_URL: service.url, UPDATES: "on" });
  const out = await build({
    stdin: { contents: 'import { installFakeShell } from "./shared/platform/fake-shell"; installFakeShell("main");', resolveDir: join(__dirname, ".."), loader: "ts" },
    bundle: true, format: "iife", write: false, logLevel: "warning",
  });
  shell = out.outputFiles[0]!.text;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--host-resolver-rules=MAP * 127.0.0.1"],
  });
  // The page build carries the materials chunk's PDF reader: minutes on a loaded machine.
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await pages?.close();
  await service?.close();
});

async function open(): Promise<Page> {
  service.rest.reset();
  service.rest.state.name = { name: { first: "Ana", nickname: null, last: "Lee", variants: ["Ana", "Anna"] } };
  service.rest.state.terms.agreed = { version: service.rest.state.terms.current, accepted_at: "2026-03-01T00:00:00Z", age_at_least: 18 };
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  await page.addInitScript(shell);
  await page.addInitScript(`(${nativeSide.toString()})()`);
  await page.goto(`${pages.origin}/`);
  await page.getByRole("heading", { name: /Linear Algebra/ }).first().waitFor();
  return page;
}

const calls = (page: Page, command: string) =>
  page.evaluate((c) => (window as unknown as { __VL_FAKE__: { commands(c: string): { args: unknown }[] } }).__VL_FAKE__.commands(c).map((x) => x.args), command);

async function screenshot(page: Page, name: string): Promise<void> {
  const file = join(shots, `settings-${name}.png`);
  await page.screenshot({ path: file });
  expect(statSync(file).size).toBeGreaterThan(5_000);
}

// How a picker shows its chosen text: "whole", "ellipsis" when it is cut with one, "cut" when it is
// cut without. A select's own text counts as cut when it does not fit, whatever its style says:
// WebKitGTK clips it at the edge and ignores text-overflow there.
function shownChoice(select: HTMLSelectElement): { text: string; shown: "whole" | "ellipsis" | "cut" } {
  const text = select.selectedOptions[0]?.text ?? "";
  const box = select.getBoundingClientRect();
  const drawn = [...(select.parentElement?.querySelectorAll("*") ?? [])].find((e) => {
    if (e === select || select.contains(e) || e.childElementCount > 0 || e.textContent !== text) return false;
    const r = e.getBoundingClientRect();
    return r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  });
  if (!drawn) {
    const style = getComputedStyle(select);
    const pen = document.createElement("canvas").getContext("2d")!;
    pen.font = style.font;
    const arrow = 16;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - arrow;
    return { text, shown: pen.measureText(text).width <= room ? "whole" : "cut" };
  }
  if (drawn.scrollWidth <= drawn.clientWidth) return { text, shown: "whole" };
  const style = getComputedStyle(drawn);
  const ellipsis = style.textOverflow === "ellipsis" && style.overflowX === "hidden" && style.whiteSpace === "nowrap";
  return { text, shown: ellipsis ? "ellipsis" : "cut" };
}

const tab = (page: Page, name: string | RegExp) => page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name });

describe("the settings sheet", () => {
  it("offers an update that could not install, then opens on General from the shortcut", async () => {
    const page = await open();
    await page.getByText("Updating to 0.1.34…").waitFor();
    await screenshot(page, "updating");
    await page.getByRole("button", { name: "Restart to update Velmora" }).waitFor();
    await page.keyboard.press("Control+Comma");
    const sheet = page.getByRole("dialog", { name: "Settings" });
    await sheet.waitFor();
    expect(await page.getByRole("navigation", { name: "Settings" }).getByRole("button").allInnerTexts())
      .toEqual(["General", "Your name", "Pill", "School", "AI apps", "A\nAccount"]);
    const microphones = page.getByRole("combobox", { name: "Microphone" });
    await page.getByRole("switch", { name: "Open at login" }).and(page.locator(":enabled")).waitFor();
    expect(await microphones.locator("option").allInnerTexts())
      .toEqual(["Automatic · Built-in in the room", "Built-in Audio", "Headset", "Desk USB microphone · Not connected"]);
    expect(await microphones.evaluate(shownChoice)).toEqual({ text: "Desk USB microphone · Not connected", shown: "ellipsis" });
    await screenshot(page, "general-unplugged");
    expect(await sheet.getByText("0.1.34 is ready").count()).toBe(1);
    await page.getByRole("switch", { name: "Open at login" }).click();
    await expect.poll(() => calls(page, "login_item_set")).toEqual([{ on: true }]);
    expect(await page.getByRole("switch", { name: "Open at login" }).getAttribute("aria-checked")).toBe("true");
    await microphones.selectOption("auto");
    await expect.poll(() => microphones.evaluate(shownChoice)).toEqual({ text: "Automatic · Built-in in the room", shown: "whole" });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __VL_FAKE__: { store: Map<string, string> } }).__VL_FAKE__.store.get("vl.device-settings"))).toMatch(/"microphone":null/);
    await screenshot(page, "general");
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    await page.close();
  });

  it("shows every tab, refuses a held chord and removes a connected app", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Ana: account and Settings" }).click();
    await page.getByRole("menuitem", { name: /Settings/ }).click();

    await tab(page, "Your name").click();
    await page.getByLabel("First name").and(page.locator(":enabled")).waitFor();
    expect(await page.getByLabel("First name").inputValue()).toBe("Ana");
    await page.getByRole("radio", { name: /Card/ }).waitFor();
    await page.getByRole("button", { name: "Preview" }).click();
    await page.getByRole("figure", { name: "A preview of the notch" }).waitFor();
    await screenshot(page, "name");

    await tab(page, "Pill").click();
    await page.getByRole("button", { name: "Help me answer: Ctrl+Shift+Space. Change" }).click();
    await page.keyboard.press("Control+Shift+KeyJ");
    await page.getByText("Another app uses these").waitFor();
    await screenshot(page, "island");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Help me answer: Ctrl+Shift+Space. Change" }).click();
    await page.keyboard.press("Control+Shift+KeyK");
    await page.getByRole("button", { name: "Help me answer: Ctrl+Shift+K. Change" }).waitFor();
    expect(await calls(page, "keys_set")).toEqual([{ keys: { assist: "Mod+Shift+KeyK", tuck: "Mod+Shift+KeyH" } }]);

    await tab(page, "School").click();
    await page.getByText("Bring your classes in").waitFor();
    await screenshot(page, "school");

    await tab(page, "AI apps").click();
    await page.getByText("Connected Mar 2").waitFor();
    await screenshot(page, "ai-apps");
    const helper = page.getByText("Notes Helper").locator("..");
    await helper.getByRole("button", { name: "Remove" }).click();
    await helper.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => service.rest.state.connections.map((c) => c.client_id)).toEqual(["claude-desktop"]);
    expect(await page.getByText("Notes Helper").count()).toBe(0);

    await tab(page, /Account/).click();
    await page.getByRole("button", { name: "Download my data" }).click();
    await page.getByText("Downloading in your browser.").waitFor();
    const [opened] = (await calls(page, "plugin:opener|open_url")) as { url: string }[];
    expect(opened!.url).toBe(`${service.url}/exports/1.json`);
    const data = (await (await fetch(opened!.url)).json()) as { format: string; classes: unknown[] };
    expect(data).toMatchObject({ format: "velmora-data/1", classes: [{ name: "Linear Algebra" }] });
    await screenshot(page, "account");
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    await page.close();
  });

  it("shows the tab list first in a narrow window", async () => {
    const page = await open();
    await page.setViewportSize({ width: 520, height: 760 });
    await page.keyboard.press("Control+Comma");
    await tab(page, "General").waitFor();
    expect(await page.getByRole("combobox", { name: "Microphone" }).isVisible()).toBe(false);
    await screenshot(page, "narrow-list");
    await tab(page, "General").click();
    await page.getByRole("combobox", { name: "Microphone" }).waitFor();
    await page.close();
  });
});
