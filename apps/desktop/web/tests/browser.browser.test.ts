import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, reported, setting, startBrowser, violations, type Browser } from "./support/browser";

// The pages under the completed policy: scripts, styles, fonts and images load, and nothing
// reaches a host the policy does not name.

const dist = setting("VL_WEB_DIST");
const apiHost = setting("VL_API_HOST");
const sessionHost = setting("VL_SESSION_HOST");
const backendHost = setting("VL_BACKEND_HOST");

let browser: Browser;
let origin = "";

beforeAll(async () => {
  browser = await startBrowser();
  origin = browser.origin;
});

afterAll(() => browser?.close());

async function open(path: string): Promise<{ page: Page; policy: string }> {
  const { page, policy, status } = await openPage(browser, path);
  expect(status).toBe(200);
  return { page, policy };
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
