import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build as vite } from "vite";
import { pptx } from "../tests/support/materials/office";
import { writePdf } from "../tests/support/materials/pdf-writer";

// Reading a dropped file with the built materials chunk in Chromium: a 400-page text PDF against
// Debian's pdftotext on the same file, and a 200-slide presentation.

const web = new URL("..", import.meta.url).pathname;
const runs = 7;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const words = ["matrix", "vector", "basis", "span", "kernel", "image", "rank", "eigenvalue", "determinant", "linear", "map", "space"];
const line = (page: number, i: number) =>
  Array.from({ length: 12 }, (_, k) => words[(page * 7 + i * 3 + k) % words.length]).join(" ") + ` ${page}.${i}`;

function textPdf(): Uint8Array {
  return writePdf({ pages: Array.from({ length: 400 }, (_, p) => Array.from({ length: 45 }, (_, i) => line(p, i))) });
}

function deck(): Uint8Array {
  return pptx({
    slides: Array.from({ length: 200 }, (_, s) => ({
      title: `Slide ${s + 1}: ${words[s % words.length]}`,
      body: Array.from({ length: 6 }, (_, i) => line(s, i)),
      notes: `${line(s, 7)}\n${line(s, 8)}`,
      ...(s % 10 === 0 ? { table: [["Term", "Meaning"], [words[s % 12]!, line(s, 9)]] } : {}),
    })),
  });
}

function pdftotextMs(file: string): number | null {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const out = spawnSync("pdftotext", ["-q", file, "-"], { maxBuffer: 64 * 1024 * 1024 });
    if (out.error || out.status !== 0) return null;
    times.push(performance.now() - t0);
  }
  return median(times);
}

async function inChromium(dist: string, files: Record<string, Uint8Array>): Promise<Record<string, number>> {
  const chunk = readdirSync(join(dist, "assets")).find((n) => /^materials-.*\.js$/.test(n));
  if (!chunk) throw new Error("no materials chunk in the build");
  const server = createServer((req, res) => {
    const path = req.url ?? "/";
    const named = files[path.slice(1)];
    if (named) return void res.writeHead(200, { "content-type": "application/octet-stream" }).end(named);
    if (path === "/") return void res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
    const file = join(dist, normalize(path));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": extname(file) === ".js" ? "text/javascript" : "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const page = await browser.newPage();
    await page.goto(origin);
    const result: Record<string, number> = {};
    for (const [name, kind] of [["bench.pdf", "pdf"], ["bench.pptx", "slides"]] as const) {
      // A string, so that the runner's own transform leaves the page's import() alone.
      const ms = (await page.evaluate(`(async () => {
        const m = await import(${JSON.stringify(`/assets/${chunk}`)});
        const bytes = new Uint8Array(await (await fetch("/${name}")).arrayBuffer());
        const times = [];
        // One warm-up run, then the timed ones.
        for (let i = 0; i <= ${runs}; i++) {
          const t0 = performance.now();
          const read = await m.extractWords(bytes, "${kind}");
          if (read.unreadable !== null || read.pages.length === 0) throw new Error("${name}: " + read.unreadable);
          if (i > 0) times.push(performance.now() - t0);
        }
        return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
      })()`)) as number;
      result[name] = ms;
    }
    return result;
  } finally {
    await browser.close();
    server.close();
  }
}

export async function materialsBench(): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), "vl-bench-materials-"));
  const dist = join(dir, "dist");
  const saved = process.env.API_BASE_URL;
  process.env.API_BASE_URL ??= "https://api.velmora.test";
  try {
    const pdf = textPdf();
    const slides = deck();
    writeFileSync(join(dir, "bench.pdf"), pdf);
    await vite({ configFile: join(web, "vite.config.ts"), logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
    const times = await inChromium(dist, { "bench.pdf": pdf, "bench.pptx": slides });
    const peer = pdftotextMs(join(dir, "bench.pdf"));
    const kb = (n: number) => `${(n / 1024).toFixed(0)} KB`;
    console.log(`400-page text PDF (${kb(pdf.length)}) in Chromium: ${times["bench.pdf"]!.toFixed(0)} ms median of ${runs}`);
    if (peer === null) console.log("pdftotext: not found (tools/setup installs poppler-utils)");
    else {
      console.log(`pdftotext on the same file: ${peer.toFixed(0)} ms median of ${runs}`);
      console.log(`ratio: PDF in Chromium over pdftotext ${(times["bench.pdf"]! / peer).toFixed(2)} (target at most 3)`);
    }
    console.log(`200-slide presentation (${kb(slides.length)}) in Chromium: ${times["bench.pptx"]!.toFixed(0)} ms median of ${runs}`);
  } finally {
    if (saved === undefined) delete process.env.API_BASE_URL;
    else process.env.API_BASE_URL = saved;
    rmSync(dir, { recursive: true, force: true });
  }
}
