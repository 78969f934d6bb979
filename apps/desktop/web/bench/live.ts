import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium, type Page } from "playwright-core";
import { build } from "vite";

// The live view's frame time in Chromium while tokens arrive at 10 a second with three hours of
// transcript shown, against the same rows all in the document (the peer); and the time from
// "session://message" of a name card to the card painted on the island page. Both on a production
// build of the pages, as the program ships them.

const web = join(__dirname, "..");
const SECONDS = 20;
const CARDS = 40;

const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]!;

// Builds the given pages in production mode, whatever the runner's own NODE_ENV (vite-node sets
// "development", which would bundle React's development build), and serves them on loopback.
async function servePages(input: Record<string, string>): Promise<{ origin: string; close(): void }> {
  const dist = mkdtempSync(join(tmpdir(), "vl-bench-live-"));
  process.env.API_BASE_URL ??= "https://api.velmora.test";
  const mode = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({
      configFile: join(web, "vite.config.ts"),
      mode: "production",
      logLevel: "silent",
      build: { outDir: dist, emptyOutDir: true, rollupOptions: { input } },
    });
  } finally {
    if (mode === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = mode;
  }
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".webp": "image/webp", ".svg": "image/svg+xml", ".png": "image/png" };
  const server = createServer((req, res) => {
    const file = join(dist, normalize(new URL(req.url ?? "/", "http://x").pathname));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close() {
      server.close();
      rmSync(dist, { recursive: true, force: true });
    },
  };
}

type Run = (mode: "virtual" | "whole", seconds: number) => Promise<{ frames: number[]; drawn: number; lines: number }>;

interface Mark {
  name: string;
  ph: string;
  ts: number;
  tts?: number;
  tid: number;
}

// The main thread's CPU time of each measured frame, in ms: its thread clock read at the frame's
// two marks. A frame's wall time also holds every moment the thread waited for a core; on a machine
// busy with other work that, not the page, decides the wall time's tail.
export function frameCpu(trace: { traceEvents: Mark[] }): number[] {
  const marks = trace.traceEvents
    .filter((e) => e.ph === "I" || e.ph === "R" || e.ph === "n")
    .filter((e) => e.name === "vl-frame-start" || e.name === "vl-frame-end")
    .sort((a, b) => a.ts - b.ts);
  const out: number[] = [];
  let start: Mark | undefined;
  for (const m of marks) {
    if (m.name === "vl-frame-start") start = m;
    else if (start && start.tid === m.tid && start.tts !== undefined && m.tts !== undefined) {
      out.push((m.tts - start.tts) / 1000);
      start = undefined;
    }
  }
  return out;
}

async function frames(page: Page, origin: string): Promise<void> {
  await page.setViewportSize({ width: 1100, height: 720 });
  await page.goto(`${origin}/bench/live-frames.html`);
  await page.waitForFunction(() => (window as unknown as { ready?: boolean }).ready === true);
  const built = await page.evaluate(() => (window as unknown as { built: string }).built);
  if (built !== "production") throw new Error(`the pages were built for ${built}`);
  const browser = page.context().browser()!;
  const measure = async (mode: "virtual" | "whole") => {
    await browser.startTracing(page, { categories: ["blink.user_timing"] });
    const run = await page.evaluate(([m, s]) => (window as unknown as { run: Run }).run(m, s), [mode, SECONDS] as const);
    const trace = JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: Mark[] };
    // The marks of the frames the page counted: those after the view's first drawing.
    const cpu = frameCpu(trace).slice(-run.frames.length);
    if (cpu.length !== run.frames.length) throw new Error(`${cpu.length} frames in the trace against ${run.frames.length} counted`);
    return { ...run, cpu };
  };
  const virtual = await measure("virtual");
  const whole = await measure("whole");
  const ms = (x: number) => `${x.toFixed(2)} ms`;
  const over = (xs: number[]) => `${xs.filter((x) => x > 16).length} of ${xs.length} over 16 ms`;
  const figures = (xs: number[]) => `median ${ms(quantile(xs, 0.5))}, p95 ${ms(quantile(xs, 0.95))}, ${over(xs)}`;
  const p95 = quantile(virtual.cpu, 0.95);
  console.log(`${virtual.lines} lines; ${virtual.frames.length} update frames in ${SECONDS} s of tokens at 10 a second`);
  console.log(`  live view (${virtual.drawn} rows in the document): main thread CPU ${figures(virtual.cpu)}; wall ${figures(virtual.frames)}`);
  console.log(`  every row in the document (${whole.drawn} rows): main thread CPU ${figures(whole.cpu)}; wall ${figures(whole.frames)}`);
  console.log(`live view frame time p95 ${ms(p95)} of main thread CPU (target at most 16 ms: ${p95 <= 16 ? "within" : "OVER"}; wall p95 ${ms(quantile(virtual.frames, 0.95))} with the machine's load ${loadavg()[0]!.toFixed(1)})`);
  console.log(`ratio: every row / live view (p95 of main thread CPU) = ${(quantile(whole.cpu, 0.95) / p95).toFixed(2)}`);
}

// The island's page interface: answers commands at once and lets the benchmark emit events.
function fakeShell(placement: unknown) {
  type Listener = { event: string; cb: (m: { event: string; payload: unknown }) => void };
  const listeners: Listener[] = [];
  const w = window as unknown as Record<string, unknown>;
  const emit = (event: string, payload: unknown) => {
    for (const l of [...listeners]) if (l.event === event) l.cb({ event, payload });
  };
  w.__VL_EMIT__ = emit;
  w.__VL_IPC__ = {
    label: "mascot",
    invoke(command: string, args: { event?: string; payload?: unknown } = {}) {
      if (command === "plugin:event|emit") emit(String(args.event), args.payload ?? null);
      return Promise.resolve(command === "mascot_placement" ? placement : null);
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

async function nameCards(page: Page, origin: string): Promise<void> {
  // The pill centred on the top edge of its 736 × 488 window, as the native side places it.
  const placement = { anchor: "top", look: "pill", notch: { width: 0, height: 30 }, pill: { x: 368, y: 0 } };
  await page.addInitScript({ content: `(${fakeShell.toString()})(${JSON.stringify(placement)})` });
  await page.setViewportSize({ width: 736, height: 488 });
  await page.goto(`${origin}/mascot.html`);
  await page.waitForFunction(() => "__VL_EMIT__" in window);
  await page.waitForTimeout(300); // the page's listeners are confirmed
  await page.evaluate((p) => {
    const emit = (window as unknown as { __VL_EMIT__: (e: string, p: unknown) => void }).__VL_EMIT__;
    emit("capture://state", { status: "starting", degraded: false, elapsedMs: 0 });
    emit("capture://state", { status: "recording", degraded: false, elapsedMs: 0 });
    emit("mascot://placement", p);
    emit("session://message", { type: "tokens", tokens: [{ text: "So the second law tells us about disorder", start_ms: 740_000, end_ms: 748_000, is_final: true }] });
  }, placement);
  const times: number[] = [];
  for (let i = 0; i < CARDS; i++) {
    const ms = await page.evaluate((k) => new Promise<number>((resolve) => {
      const said = `never goes down, case ${k}.`;
      const emit = (window as unknown as { __VL_EMIT__: (e: string, p: unknown) => void }).__VL_EMIT__;
      let t0 = 0;
      const painted = () => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(performance.now() - t0);
        requestAnimationFrame(() => ch.port2.postMessage(null));
      };
      const seen = new MutationObserver(() => {
        if (!document.body.textContent?.includes(said)) return;
        seen.disconnect();
        painted();
      });
      seen.observe(document.body, { subtree: true, childList: true, characterData: true });
      setTimeout(() => {
        seen.disconnect();
        resolve(Number.NaN);
      }, 10_000);
      t0 = performance.now();
      emit("session://message", {
        type: "card", trigger: "name", at_ms: 800_000 + k * 60_000, concept: "Entropy", context: "Ana, what does the second law say?",
        fragments: [{ text: "Entropy of a closed system never decreases", anchor_ms: 752_000 }],
        answer: `The entropy of a closed system ${said}`, name: "Ana",
      });
    }), i);
    if (Number.isNaN(ms)) throw new Error(`name card ${i} was not drawn on the island`);
    times.push(ms);
    await page.waitForTimeout(50);
  }
  const first = times[0]!;
  const rest = times.slice(1);
  console.log(`name card from "session://message" to painted on the island: median ${quantile(rest, 0.5).toFixed(2)} ms over ${rest.length} cards (p95 ${quantile(rest, 0.95).toFixed(2)} ms); the first, opening the panel, ${first.toFixed(2)} ms`);
}

export async function liveBench(): Promise<void> {
  const pages = await servePages({ mascot: join(web, "mascot.html"), frames: join(web, "bench", "live-frames.html") });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  try {
    await frames(await browser.newPage(), pages.origin);
    await nameCards(await browser.newPage(), pages.origin);
  } finally {
    await browser.close();
    pages.close();
  }
}
