import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build } from "vite";

// The main page's initial scripts (its entry and the chunks it preloads), brotli-compressed as the
// asset table stores them, against a page of the same build that only mounts React.

const web = join(__dirname, "..");
const budgetKb = 300;

function initialScripts(dist: string, page: string): number {
  const html = readFileSync(join(dist, page), "utf8");
  const scripts = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]!);
  let total = 0;
  for (const script of new Set(scripts)) {
    const bytes = readFileSync(join(dist, script));
    total += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return total;
}

async function buildInto(dir: string, input: Record<string, string>): Promise<void> {
  process.env.API_BASE_URL ??= "https://api.velmora.test";
  await build({
    configFile: join(web, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input } },
  });
}

export async function scriptsBench(): Promise<void> {
  const dist = mkdtempSync(join(tmpdir(), "vl-bench-"));
  try {
    await buildInto(dist, { index: join(web, "index.html"), bare: join(web, "bench", "bare-react.html") });
    const main = initialScripts(dist, "index.html");
    const reactOnly = initialScripts(dist, join("bench", "bare-react.html"));
    const kb = (n: number) => (n / 1024).toFixed(1);
    console.log(`main page initial scripts: ${kb(main)} KB brotli (budget ${budgetKb} KB: ${main <= budgetKb * 1024 ? "within" : "OVER"})`);
    console.log(`bare React page of the same build: ${kb(reactOnly)} KB brotli`);
    console.log(`ratio: main page / bare React page = ${(main / reactOnly).toFixed(2)}`);
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
}
