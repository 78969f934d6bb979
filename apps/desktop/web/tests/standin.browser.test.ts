import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundle, openPage, reported, startBrowser, violations, type Browser } from "./support/browser";
import { devToken, startStandIn, type StandIn } from "./support/standin/server";

// The main page under its real policy, with the bridge on a fake shell installed before the page's
// scripts, calls the stand-in service through the pages' own REST client.

let browser: Browser;
let service: StandIn;
let harness = "";

beforeAll(async () => {
  [browser, service, harness] = await Promise.all([
    startBrowser(),
    startStandIn(),
    bundle(join(__dirname, "support", "page-harness.ts"), "__harness"),
  ]);
});

afterAll(async () => {
  await browser?.close();
  await service?.close();
});

async function mainPage(): Promise<Page> {
  const { page, status } = await openPage(browser, "/", [harness, '__harness.installFakeShell("main");']);
  expect(status).toBe(200);
  return page;
}

interface Harness {
  __harness: typeof import("./support/page-harness");
}

describe("the main page and the stand-in service", () => {
  it("reaches the service through the policy with its own client", async () => {
    const page = await mainPage();
    service.log.length = 0;
    const classes = await page.evaluate(async ([base, token]) => {
      const api = new (window as unknown as Harness).__harness.ApiClient({ baseUrl: base!, getToken: async () => token! });
      return (await api.listClasses()).classes.map((c) => c.name);
    }, [service.url, devToken]);
    expect(classes).toEqual(["Linear Algebra"]);
    // The preflight the bearer header asks for, then the call itself.
    expect(service.log.map((r) => `${r.method} ${r.target}`)).toEqual(["OPTIONS /v1/classes", "GET /v1/classes"]);
    expect(service.log[1]!.headers.origin).toBe(browser.origin);
    expect(await violations(page)).toEqual([]);
    await page.close();
  });

  it.each([
    ["another host", "https://elsewhere.example"],
    ["the service's address by number", "http://127.0.0.1:PORT"],
  ])("cannot reach %s", async (_, base) => {
    const page = await mainPage();
    const target = base.replace("PORT", String(service.port));
    service.log.length = 0;
    const failure = await page.evaluate(async ([url, token]) => {
      const api = new (window as unknown as Harness).__harness.ApiClient({ baseUrl: url!, getToken: async () => token! });
      return api.getHome().then(() => "answered", (e: Error) => e.name);
    }, [target, devToken]);
    expect(failure).toBe("TypeError");
    await reported(page, "connect-src", `${target}/v1/home`);
    expect((await violations(page)).map((v) => v.directive)).toEqual(["connect-src"]);
    expect(service.log).toEqual([]);
    await page.close();
  });

  it("writes and reads the device settings through the bridge, and hears the change", async () => {
    const page = await mainPage();
    const result = await page.evaluate(async () => {
      const { createPlatform, pageTransport } = (window as unknown as Harness).__harness;
      const platform = createPlatform({ transport: pageTransport() });
      const heard: unknown[] = [];
      platform.settings.onChanged((s) => heard.push(s.islandAt));
      await new Promise((r) => setTimeout(r, 0));
      await platform.settings.write({ islandAt: 0.25, island: "pill" });
      const read = await platform.settings.read();
      return { os: platform.os, island: read.island, islandAt: read.islandAt, heard };
    });
    expect(result).toEqual({ os: "windows", island: "pill", islandAt: 0.25, heard: [0.25] });
    await page.close();
  });
});
