import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { build } from "esbuild";
import { chromium, type BrowserContext, type Page } from "playwright-core";

// Browser tests: Debian's Chromium against the pages as vl_page_server serves them (the real asset
// table and policy completion). Every host name resolves to loopback, so no request leaves the
// machine. ctest passes the server and the built pages in the environment.

export function setting(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

export interface Browser {
  origin: string;
  context: BrowserContext;
  close(): Promise<void>;
}

export async function startBrowser(): Promise<Browser> {
  const pages: ChildProcess = spawn(setting("VL_PAGE_SERVER"), [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: pages.stdout! });
  const port = await new Promise<string>((resolve, reject) => {
    pages.once("exit", (code) => reject(new Error(`vl_page_server ended with ${code}`)));
    lines.once("line", (line) => resolve(line.replace(/^port /, "")));
  });
  const profile = mkdtempSync(join(tmpdir(), "vl-chromium-"));
  // A fresh profile each run: Playwright passes it as --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * 127.0.0.1",
    ],
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    context,
    async close() {
      await context.close();
      if (pages.pid) process.kill(pages.pid);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface Violation {
  directive: string;
  blocked: string;
}

// Opens a page with the policy violations it reports collected in window.__violations; `before`
// scripts run first, outside the page's policy, as a test's init scripts do.
export async function openPage(
  browser: Browser,
  path: string,
  before: string[] = [],
): Promise<{ page: Page; policy: string; status: number | undefined }> {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    const seen: { directive: string; blocked: string }[] = [];
    (window as unknown as { __violations: typeof seen }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) =>
      seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
  });
  for (const script of before) await page.addInitScript({ content: script });
  const response = await page.goto(browser.origin + path, { waitUntil: "load" });
  return { page, policy: response?.headers()["content-security-policy"] ?? "", status: response?.status() };
}

export const violations = (page: Page) =>
  page.evaluate(() => (window as unknown as { __violations: Violation[] }).__violations);

// A violation is reported in a task of its own, possibly after the refused load has already failed:
// wait for the report (a few seconds at most) before looking. A report that never comes is then
// caught by the expectation that follows.
export async function reported(page: Page, directive: string, url: string): Promise<void> {
  await page
    .waitForFunction(
      ([d, target]) =>
        (window as unknown as { __violations: Violation[] }).__violations.some(
          (v) => v.directive === d && target.startsWith(v.blocked)),
      [directive, url] as const,
      { timeout: 5_000 })
    .catch(() => undefined);
}

// Bundles a module of the pages into a script that puts its exports on window[name], for an init
// script: the test drives the real module inside the page.
export async function bundle(entry: string, name: string): Promise<string> {
  const out = await build({
    entryPoints: [entry],
    bundle: true,
    format: "iife",
    globalName: name,
    write: false,
    platform: "browser",
    target: "es2022",
    logLevel: "silent",
    // The page's own stylesheet is already loaded; a module's imported styles add nothing.
    loader: { ".css": "empty" },
  });
  // An init script runs in a scope of its own: hand the exports to the page's global object.
  return `${out.outputFiles[0]!.text}\nwindow[${JSON.stringify(name)}] = ${name};\n`;
}
