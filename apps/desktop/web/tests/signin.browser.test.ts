import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { build } from "esbuild";
import { chromium, type Browser, type Page } from "playwright-core";
import { build as vite } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { realPolicy } from "./support/built-pages";
import { RestFixture } from "./support/rest-fixture";
import { startStandIn, type StandIn } from "./support/standin/server";

// The main window in Debian's Chromium: the pages built for two services on loopback (the
// stand-in's sign-in routes, and a small lecture service here that also serves the pages under the
// program's own completed policy), with the in-memory shell in place of the native side. Screenshots go to VL_SCREENSHOTS (or the temp dir).

const shots = process.env.VL_SCREENSHOTS ?? join(tmpdir(), "vl-screens");

let pages: Server;
let origin = "";
let standIn: StandIn;
let rest: RestFixture;
let dist = "";
let policy = "";
let shell = "";
let browser: Browser;


const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };

beforeAll(async () => {
  policy = await realPolicy();
  standIn = await startStandIn({ publishableKey: "test-key", google: true });
  pages = createServer((req, res) => {
    const url = new URL(req.url ?? "/", origin);
    void (async () => {
      if (await rest.handle(req, res, url)) return;
      const path = normalize(url.pathname === "/" ? "/index.html" : url.pathname);
      const file = join(dist, path);
      if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return res.writeHead(404).end();
      res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "content-security-policy": policy });
      res.end(readFileSync(file));
    })();
  });
  await new Promise<void>((resolve) => pages.listen(0, "127.0.0.1", resolve));
  origin = `http://localhost:${(pages.address() as AddressInfo).port}`;
  dist = mkdtempSync(join(tmpdir(), "vl-main-pages-"));
  process.env.API_BASE_URL = origin;
  process.env.AUTH_URL = standIn.url;
  process.env.AUTH_PUBLISHABLE_KEY = "test-key";
  await vite({ configFile: join(__dirname, "..", "vite.config.ts"), logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
  const out = await build({
    stdin: { contents: 'import { installFakeShell } from "./shared/platform/fake-shell"; installFakeShell("main");', resolveDir: join(__dirname, ".."), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  shell = out.outputFiles[0]!.text;
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run"] });
  // The build carries the materials chunk's PDF reader: minutes on a loaded machine.
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await standIn?.close();
  pages?.closeAllConnections();
  await new Promise<void>((resolve) => (pages ? pages.close(() => resolve()) : resolve()));
  if (dist) rmSync(dist, { recursive: true, force: true });
});

function fresh(): void {
  standIn.auth.reset();
  standIn.clearFaults();
  rest = new RestFixture((token) => standIn.auth.userOf(token)?.id ?? null);
}

interface Opened {
  page: Page;
  errors: string[];
  violations: () => Promise<string[]>;
}

// A page with the in-memory shell, whose secure store starts with `stored`.
async function open(stored: Record<string, string> = {}): Promise<Opened> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(shell);
  await page.addInitScript((entries) => {
    const fake = (window as unknown as { __VL_FAKE__: { store: Map<string, string> } }).__VL_FAKE__;
    for (const [k, v] of Object.entries(entries)) fake.store.set(k, v);
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  }, stored);
  await page.goto(`${origin}/`);
  return { page, errors, violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations) };
}

const fake = <T>(page: Page, fn: string) => page.evaluate(`window.__VL_FAKE__.${fn}`) as Promise<T>;

async function screenshot(page: Page, name: string): Promise<void> {
  const buffer = await page.screenshot({ path: join(shots, `${name}.png`) });
  // A blank page compresses to almost nothing; a drawn screen does not.
  expect(buffer.length).toBeGreaterThan(15_000);
}

async function signInByCode(page: Page, email: string): Promise<void> {
  await page.getByLabel("Email").fill(email);
  await page.getByRole("checkbox").check();
  await page.getByRole("button", { name: "Email me a code" }).click();
  await page.getByText("Check your email.").waitFor();
  await page.getByLabel("Code").fill(standIn.outbox.at(-1)!.code);
}

describe("the main window in Chromium", { timeout: 120_000 }, () => {
  it("signs a new student in with the e-mail code, through setup to home", async () => {
    fresh();
    const { page, errors, violations } = await open();
    await page.getByRole("button", { name: "Email me a code" }).waitFor();
    await screenshot(page, "signin");
    await signInByCode(page, "ana@school.test");
    await page.getByText("Step 1 of 4").waitFor();
    await page.getByPlaceholder("Your name").fill("Ana");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Not now" }).click();
    await page.getByRole("button", { name: "Skip" }).click();
    await page.getByRole("button", { name: "Go to my class" }).click();
    await page.getByRole("heading", { name: "My class" }).waitFor();
    await screenshot(page, "home");
    expect(await fake<string | undefined>(page, 'store.get("supabase.refresh")')).toMatch(/^refresh_/);
    expect(errors).toEqual([]);
    expect(await violations()).toEqual([]);
    await page.close();
  });

  it("signs in through the browser, the return link coming back as the deep link", async () => {
    fresh();
    const { page } = await open();
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByText("Then come back here.").waitFor();
    const opened = await fake<string[]>(page, "opened");
    const back = await fetch(opened[0]!, { redirect: "manual" });
    const link = back.headers.get("location")!;
    expect(link).toMatch(/^velmora:\/\/auth\/callback\?code=/);
    await page.evaluate((l) => (window as unknown as { __VL_FAKE__: { emit(e: string, p: unknown): void } }).__VL_FAKE__.emit("link://opened", l), link);
    await page.getByText("Step 1 of 4").waitFor();
    expect(standIn.log.filter((r) => r.method === "POST" && r.target === "/auth/v1/token?grant_type=pkce")).toHaveLength(1);
    await page.close();
  });

  // The 1500 ms bound itself is timed on the injected clock in the unit tests.
  it("starts offline with a kept session and the service down, and shows the window", async () => {
    fresh();
    standIn.fault({ path: "/auth/v1/token" }, { reset: true }, Infinity);
    const { page } = await open({ "supabase.refresh": "refresh_kept" });
    await page.getByText("Velmora cannot reach its service.").waitFor();
    const shown = await page.waitForFunction(() =>
      (window as unknown as { __VL_FAKE__: { calls: { command: string }[] } }).__VL_FAKE__.calls.some((c) => c.command === "main_show"));
    expect(shown).toBeTruthy();
    expect(await fake<string | undefined>(page, 'store.get("supabase.refresh")')).toBe("refresh_kept");
    await page.close();
  });

  it("adds a class with a schedule, opens its lectures and searches them", async () => {
    fresh();
    // A returning student: the sign-in routes number their accounts from user-1.
    rest.account("user-1").name = { first: "Ben", nickname: null, last: null, variants: ["Ben"] };
    const { page } = await open();
    await signInByCode(page, "ben@school.test");
    await page.getByRole("heading", { name: "My class" }).waitFor();
    await page.getByRole("button", { name: "Add a class" }).first().click();
    await page.getByPlaceholder("For example, Linear Algebra").fill("Linear Algebra");
    await page.getByRole("button", { name: "Mon" }).click();
    await page.getByRole("button", { name: "Wed" }).click();
    // Typed key by key, as a student does: "14:00" / "15:30", and "2:00 PM" on a 12-hour clock.
    for (const [label, text] of [["Starts", "14:00"], ["Ends", "3:30 PM"]] as const) {
      await page.getByLabel(label).click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type(text);
    }
    await page.getByText("Semester dates").click();
    expect(await page.getByLabel("First day of the semester").inputValue()).toBe("");
    expect(await page.getByLabel("Last day of the semester").inputValue()).toBe("");
    await page.getByLabel("Last day of the semester").click();
    await page.keyboard.type("2026-12-18");
    await page.getByRole("button", { name: "Add class" }).click();
    await page.getByText("When it meets: Mon, Wed · 14:00–15:30.").waitFor();
    const saved = rest.account("user-1").classes.at(-1) as { schedule: { days: string[]; time_zone: string } };
    expect(saved.schedule).toMatchObject({ days: ["mon", "wed"], start: "14:00", end: "15:30", semester_start: null, semester_end: "2026-12-18" });
    rest.lectures = [
      { id: "l2", date: "2026-03-04", status: "ended", duration_ms: 4_500_000, opening: "Good morning", title: "Eigenvalues" },
      { id: "l1", date: "2026-03-02", status: "live", duration_ms: 30_000, opening: null, title: null },
    ];
    rest.hits = [{ lecture_id: "l2", start_ms: 754_000, text: "The determinant tells whether a matrix has an inverse." }];
    await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name: "Classes" }).click();
    await page.getByRole("button", { name: /Linear Algebra/ }).click();
    await page.getByText("Eigenvalues").first().waitFor();
    await page.getByText("Nothing was said").waitFor();
    await page.getByLabel("Search this class").fill("determinants");
    await page.keyboard.press("Enter");
    await page.locator("mark", { hasText: "determinant" }).waitFor();
    expect(await page.getByText("2 · Eigenvalues · 12:34").count()).toBe(1);
    await screenshot(page, "class");
    await page.close();
  });

  it("refuses a file dropped on the page", async () => {
    fresh();
    const { page } = await open();
    await page.getByRole("button", { name: "Email me a code" }).waitFor();
    const refused = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(["%PDF-1.4"], "notes.pdf", { type: "application/pdf" }));
      const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data });
      const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data });
      document.body.dispatchEvent(over);
      document.body.dispatchEvent(drop);
      return [over.defaultPrevented, drop.defaultPrevented, data.dropEffect];
    });
    expect(refused).toEqual([true, true, "none"]);
    expect(page.url()).toBe(`${origin}/`);
    await page.close();
  });
});
