import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// Debian's Chromium against the pages served by vl_page_server, which uses the real asset table
// and policy completion. Every host name resolves to loopback, so no request leaves the machine.

function setting(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

const server = setting("VL_PAGE_SERVER");
const dist = setting("VL_WEB_DIST");
const apiHost = setting("VL_API_HOST");
const sessionHost = setting("VL_SESSION_HOST");
const backendHost = setting("VL_BACKEND_HOST");

let pages: ChildProcess | undefined;
let origin = "";
let browser: BrowserContext | undefined;
let profile = "";

beforeAll(async () => {
  pages = spawn(server, [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: pages.stdout! });
  const port = await new Promise<string>((resolve, reject) => {
    pages!.once("exit", (code) => reject(new Error(`vl_page_server ended with ${code}`)));
    lines.once("line", (line) => resolve(line.replace(/^port /, "")));
  });
  origin = `http://127.0.0.1:${port}`;
  profile = mkdtempSync(join(tmpdir(), "vl-chromium-"));
  // A fresh profile each run: Playwright passes it as --user-data-dir.
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * 127.0.0.1",
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  if (pages?.pid) process.kill(pages.pid);
  if (profile) rmSync(profile, { recursive: true, force: true });
});

interface Violation { directive: string; blocked: string }

async function open(path: string): Promise<{ page: Page; policy: string }> {
  const page = await browser!.newPage();
  // Runs before any page script and outside the page's policy.
  await page.addInitScript(() => {
    const seen: { directive: string; blocked: string }[] = [];
    (window as unknown as { __violations: typeof seen }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) =>
      seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
  });
  const response = await page.goto(origin + path, { waitUntil: "load" });
  expect(response?.status()).toBe(200);
  return { page, policy: response?.headers()["content-security-policy"] ?? "" };
}

const violations = (page: Page) =>
  page.evaluate(() => (window as unknown as { __violations: Violation[] }).__violations);

// A violation is reported in a task of its own, possibly after the refused load has already failed:
// wait for the report (a few seconds at most) before looking. A report that never comes is then
// caught by the expectation that follows.
async function reported(page: Page, directive: string, url: string): Promise<void> {
  await page
    .waitForFunction(
      ([d, target]) =>
        (window as unknown as { __violations: Violation[] }).__violations.some(
          (v) => v.directive === d && target.startsWith(v.blocked)),
      [directive, url] as const,
      { timeout: 5_000 })
    .catch(() => undefined);
}

describe("pages under the completed policy", () => {
  it.each([
    ["/", "main"],
    ["/mascot", "div"],
    ["/freeze.html", "div"],
  ])("%s loads its scripts, stylesheet and fonts with no violation", async (path, rendered) => {
    const { page, policy } = await open(path);
    expect(policy).toMatch(/; script-src 'self' 'sha256-[\w+/=]{44}'/);
    await page.waitForSelector(`#root > ${rendered}`, { state: "attached" });
    const fonts = await page.evaluate(async () => {
      await document.fonts.load('16px "Figtree Variable"');
      return [...document.fonts].filter((f) => f.status === "loaded").length;
    });
    expect(fonts).toBeGreaterThan(0);
    expect(await violations(page)).toEqual([]);
    await page.close();
  });

  it("loads the materials chunk on demand", async () => {
    const chunk = readdirSync(join(dist, "assets")).find((name) => /^materials-.*\.js$/.test(name));
    const { page } = await open("/");
    // A string, so that the test runner's own transform leaves the page's import() alone.
    const pages = await page.evaluate(`import("/assets/${chunk}").then((m) => m.limits.pages)`);
    expect(pages).toBe(400);
    expect(await violations(page)).toEqual([]);
    await page.close();
  });

  it("refuses an inline script the page adds", async () => {
    const { page } = await open("/");
    // An admitted inline script would run while it is appended, so the flag is known at once.
    const ran = await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.body.append(script);
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false;
    });
    expect(ran).toBe(false);
    await reported(page, "script-src-elem", "inline");
    expect(await violations(page)).toContainEqual({ directive: "script-src-elem", blocked: "inline" });
    await page.close();
  });

  it("connects only to the program, the service hosts over TLS and the backend", async () => {
    const { page } = await open("/");
    const attempts = [
      { url: `https://${apiHost}/v1/classes`, allowed: true },
      { url: `wss://${apiHost}/v1/session`, allowed: true },
      { url: `wss://${sessionHost}/v1/session`, allowed: true },
      { url: `https://${backendHost}/auth/v1/health`, allowed: true },
      { url: `${origin}/index.html`, allowed: true },
      { url: `http://${apiHost}/v1/classes`, allowed: false },
      { url: `ws://${sessionHost}/v1/session`, allowed: false },
      { url: "https://elsewhere.example/collect", allowed: false },
    ];
    for (const { url, allowed } of attempts) {
      await page.evaluate(async (target) => {
        if (target.startsWith("ws")) {
          await new Promise((resolve) => {
            try {
              const socket = new WebSocket(target);
              socket.onerror = socket.onclose = resolve;
            } catch {
              resolve(null);
            }
          });
        } else {
          await fetch(target).catch(() => null);
        }
      }, url);
      if (!allowed) await reported(page, "connect-src", url);
      const blocked = (await violations(page)).filter((v) => v.directive === "connect-src");
      expect(blocked.some((v) => url.startsWith(v.blocked)), url).toBe(!allowed);
    }
    await page.close();
  });

  it("shows its own and data: images but no remote one", async () => {
    const { page } = await open("/");
    const icon = readdirSync(join(dist, "assets")).find((name) => name.endsWith(".png"));
    const widths = await page.evaluate(async (sources) => {
      const load = (src: string) =>
        new Promise<number>((resolve) => {
          const image = new Image();
          image.onload = () => resolve(image.naturalWidth);
          image.onerror = () => resolve(0);
          image.src = src;
        });
      return Promise.all(sources.map(load));
    }, [
      `/assets/${icon}`,
      "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
      "https://images.example/picture.png",
    ]);
    expect(widths).toEqual([192, 1, 0]);
    await reported(page, "img-src", "https://images.example/picture.png");
    expect(await violations(page)).toEqual([
      { directive: "img-src", blocked: "https://images.example/picture.png" },
    ]);
    await page.close();
  });
});
