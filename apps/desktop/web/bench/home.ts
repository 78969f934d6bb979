import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { build } from "esbuild";
import { chromium, type Page, type Route } from "playwright-core";
import { build as vite } from "vite";
import { classMeetingNow, type WeeklySchedule } from "../main/classes/meeting";
import type { Weekday } from "../main/classes/zone";

// The main page's start for a signed-in student with 50 classes and 200 lectures, from navigation
// start to the home page shown, against the same page (the same build, scripts and styles) showing
// the same data placed in the page: its service answers come from memory, with no request leaving
// it. A bare static HTML list of the same data is printed beside it, for information. And the
// choice of the class meeting now among 50 classes, per call.

const web = new URL("..", import.meta.url).pathname;
// The pages are built for the service's usual hosts; the page's calls to them are answered here.
export const apiHost = "api.velmora.app";

const zones = ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Adelaide", "America/St_Johns"];
const days: Weekday[] = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];
const classes = Array.from({ length: 50 }, (_, i) => ({
  id: `class-${i}`,
  name: `Class ${i + 1}`,
  venue: "room",
  schedule: {
    days: [days[i % 7]!, days[(i + 2) % 7]!],
    start: `${String(8 + (i % 10)).padStart(2, "0")}:00`,
    end: `${String(9 + (i % 10)).padStart(2, "0")}:15`,
    time_zone: zones[i % zones.length]!,
    semester_start: null,
    semester_end: null,
  } satisfies WeeklySchedule,
  color: "blue",
  symbol: "math",
  mode: "lecture",
  tone: "natural",
}));
const lectures = Array.from({ length: 200 }, (_, i) => ({
  id: `lecture-${i}`,
  date: "2026-03-02",
  status: "ended",
  duration_ms: 3_000_000 + i * 1000,
  opening: `Today we continue with part ${i + 1}`,
  title: `Lecture ${200 - i}`,
}));

function meetingNowPerCall(): number {
  const start = Date.parse("2026-03-02T00:00:00Z");
  const calls = 2000;
  let found = 0;
  const t0 = performance.now();
  for (let i = 0; i < calls; i++) if (classMeetingNow(classes, start + i * 60_000)) found++;
  const perCall = (performance.now() - t0) / calls;
  if (found === 0) throw new Error("no class ever met");
  return perCall;
}

const json = (route: Route, body: unknown) =>
  route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify(body) });

// The service's answer to a path (without "/v1"), as the benchmark's service gives it.
function answerOf(path: string): unknown {
  if (path === "/me/name") return { name: { first: "Ana", nickname: null, last: null, variants: ["Ana"] } };
  if (path === "/account/terms") return { current: "2026-10-12", agreed: { version: "2026-10-12", accepted_at: "2026-03-01T10:00:00Z", age_at_least: 13 } };
  if (path === "/classes") return { classes };
  if (path === "/home") return { followups: [], followups_has_more: false, latest: null, latest_by_class: [] };
  if (path.endsWith("/lectures")) return { lectures };
  if (path === "/auth/v1/token") return { access_token: "a", refresh_token: "r", expires_in: 3600, user: { id: "u", email: "ana@school.test" } };
  return {};
}

export async function answerService(route: Route): Promise<void> {
  const url = new URL(route.request().url());
  if (route.request().method() === "OPTIONS")
    return route.fulfill({ status: 204, headers: { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization,content-type,apikey", "access-control-allow-methods": "GET,POST,PUT,DELETE" } });
  return json(route, answerOf(url.pathname.replace(/^\/v1/, "")));
}

// The peer's data placed in the page: an init script that answers the page's calls to the service
// from memory, before any of the page's own scripts run.
export function dataInPage(): string {
  const answers = Object.fromEntries(["/me/name", "/account/terms", "/classes", "/home", "/auth/v1/token"].map((p) => [p, answerOf(p)]));
  const placed = (host: string, byPath: Record<string, unknown>, lectureList: unknown) => {
    const fetchNext = window.fetch.bind(window);
    window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(input instanceof Request ? input.url : String(input), location.href);
      if (url.host !== host) return fetchNext(input, init);
      const path = url.pathname.replace(/^\/v1/, "");
      const body = path.endsWith("/lectures") ? lectureList : (byPath[path] ?? {});
      return Promise.resolve(new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } }));
    };
  };
  return `(${placed.toString()})(${JSON.stringify(apiHost)}, ${JSON.stringify(answers)}, ${JSON.stringify({ lectures })})`;
}

function staticPage(css: string): string {
  const items = classes.map((c) => `<li>${c.name}</li>`).join("") + lectures.map((l) => `<li>${l.title}</li>`).join("");
  return `<!doctype html><html lang="en"><head><link rel="stylesheet" href="${css}"></head><body><h2 id="shown">Class 1</h2><ul>${items}</ul></body></html>`;
}

// Milliseconds from navigation start until a class's cover (or the static list's heading) shows.
export const shownAt = (page: Page) =>
  page
    .waitForFunction(() => {
      const found = [...document.querySelectorAll("h2")].some((h) => /^Class \d+$/.test(h.textContent ?? ""));
      return found ? performance.now() : null;
    }, undefined, { polling: "raf", timeout: 20_000 })
    .then((h) => h.jsonValue() as Promise<number>);

// The in-memory shell, bundled into an init script that runs before the page's own.
export async function shellScript(): Promise<string> {
  const out = await build({
    stdin: {
      contents: 'import { installFakeShell } from "./shared/platform/fake-shell"; installFakeShell("main");',
      resolveDir: web,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  return out.outputFiles[0]!.text;
}

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// Serves built pages on loopback; answers the origin and the way to stop.
export async function servePages(dist: string): Promise<{ origin: string; close(): void }> {
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };
  const server = createServer((req, res) => {
    const file = join(dist, normalize(req.url === "/" ? "/index.html" : (req.url ?? "/")));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, close: () => server.close() };
}

type Kind = "app" | "placed" | "list";

async function pageLoad(dist: string): Promise<Record<Kind, number>> {
  const { origin, close } = await servePages(dist);
  const index = readFileSync(`${dist}/index.html`, "utf8");
  const css = /href="(\/assets\/[^"]+\.css)"/.exec(index)?.[1] ?? "";
  const shell = await shellScript();
  const placed = dataInPage();
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP * 127.0.0.1"] });
  const times: Record<Kind, number[]> = { app: [], placed: [], list: [] };
  try {
    for (let run = 0; run < 15; run++) {
      for (const kind of ["app", "placed", "list"] as const) {
        const page = await browser.newPage();
        await page.addInitScript(shell);
        if (kind === "placed") await page.addInitScript(placed);
        // The peer makes no request to the service: one would fail here.
        await page.route(`https://${apiHost}/**`, kind === "placed" ? (r) => r.abort() : answerService);
        await page.route(`${origin}/static.html`, (r) => r.fulfill({ status: 200, contentType: "text/html", body: staticPage(css) }));
        await page.goto(`${origin}/${kind === "list" ? "static.html" : ""}`);
        times[kind].push(await shownAt(page));
        await page.close();
      }
    }
  } finally {
    await browser.close();
    close();
  }
  return { app: median(times.app), placed: median(times.placed), list: median(times.list) };
}

// Builds the main page for the service's usual hosts into a temporary folder, runs `measure` on
// it and removes it.
// vite-node runs with NODE_ENV "development", which a build started from it would take over and
// bundle React's development build; the pages are measured as they ship.
export async function withBuiltPages<T>(measure: (dist: string) => Promise<T>): Promise<T> {
  const dist = mkdtempSync(join(tmpdir(), "vl-bench-pages-"));
  const saved = { API_BASE_URL: process.env.API_BASE_URL, NODE_ENV: process.env.NODE_ENV };
  process.env.API_BASE_URL = `https://${apiHost}`;
  process.env.NODE_ENV = "production";
  try {
    await vite({ configFile: join(web, "vite.config.ts"), mode: "production", logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
    checkProduction(dist);
    return await measure(dist);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    rmSync(dist, { recursive: true, force: true });
  }
}

// Only React DOM's development build checks how elements nest, with this warning's text.
function checkProduction(dist: string): void {
  for (const name of readdirSync(join(dist, "assets"))) {
    if (name.endsWith(".js") && readFileSync(join(dist, "assets", name), "utf8").includes("cannot be a child of")) {
      throw new Error(`the benchmark's build carries React's development build (${name})`);
    }
  }
}

export async function homeBench(): Promise<void> {
  console.log(`meeting now among 50 classes: ${(meetingNowPerCall() * 1000).toFixed(1)} µs per call`);
  const { app, placed, list } = await withBuiltPages(pageLoad);
  console.log(`home shown: ${app.toFixed(0)} ms median; the same page with its data placed in it: ${placed.toFixed(0)} ms median`);
  console.log(`  for information, a bare static HTML list: ${list.toFixed(0)} ms median (home over it ${(app / list).toFixed(2)})`);
  console.log(`ratio: home over the same page with its data placed in it ${(app / placed).toFixed(2)} (target at most 1.5)`);
}
