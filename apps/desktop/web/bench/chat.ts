import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

// Rendering a streamed 20 000-character answer with math in Chromium, per delta of 20 characters:
// the thread's block-by-block rendering at the start and at the end of the answer, against
// re-rendering the whole answer on every delta (the peer, whose cost grows with the answer).

const web = join(__dirname, "..");
const CHARS = 20_000;
const STEP = 20;
const SAMPLE = 100;

const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]!;

type Run = (mode: "blocks" | "whole", chars: number, step: number, from: number, count: number) => number[];

export async function chatBench(): Promise<void> {
  const dist = mkdtempSync(join(tmpdir(), "vl-bench-chat-"));
  process.env.API_BASE_URL ??= "https://api.velmora.test";
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
  const server = createServer((req, res) => {
    const file = join(dist, normalize(req.url ?? "/"));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  try {
    // A production build of React, as the program ships it, whatever the runner's own mode.
    const mode = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    await build({
      configFile: join(web, "vite.config.ts"),
      mode: "production",
      logLevel: "silent",
      build: { outDir: dist, emptyOutDir: true, rollupOptions: { input: { answer: join(web, "bench", "chat-answer.html") } } },
    });
    if (mode === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = mode;
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
    try {
      const page = await browser.newPage();
      await page.goto(`${origin}/bench/chat-answer.html`);
      await page.waitForFunction(() => (window as unknown as { ready?: boolean }).ready === true);
      const measure = (mode: "blocks" | "whole", from: number, count: number) =>
        page.evaluate(([m, c, s, f, n]) => (window as unknown as { run: Run }).run(m, c, s, f, n), [mode, CHARS, STEP, from, count] as const);
      const all = await measure("blocks", 0, CHARS / STEP);
      const start = all.slice(0, SAMPLE);
      const end = all.slice(-SAMPLE);
      const wholeStart = await measure("whole", 0, SAMPLE);
      const wholeEnd = await measure("whole", CHARS - SAMPLE * STEP, SAMPLE);
      const p = (xs: number[]) => `median ${quantile(xs, 0.5).toFixed(2)} ms, p95 ${quantile(xs, 0.95).toFixed(2)} ms`;
      console.log(`answer of ${CHARS} characters in deltas of ${STEP}, block by block: start ${p(start)}; end ${p(end)}`);
      console.log(`whole answer re-rendered per delta: start ${p(wholeStart)}; end ${p(wholeEnd)}`);
      const endP95 = quantile(end, 0.95);
      console.log(`per delta at the end: p95 ${endP95.toFixed(2)} ms (target at most 8 ms: ${endP95 <= 8 ? "within" : "OVER"})`);
      console.log(`ratio: block by block, end over start (medians) ${(quantile(end, 0.5) / quantile(start, 0.5)).toFixed(2)} (no growth with the answer: about 1)`);
      console.log(`ratio: whole re-render over block by block at the end (medians) ${(quantile(wholeEnd, 0.5) / quantile(end, 0.5)).toFixed(2)}`);
    } finally {
      await browser.close();
    }
  } finally {
    server.close();
    rmSync(dist, { recursive: true, force: true });
  }
}
