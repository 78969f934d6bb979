import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The built pages must keep to the security policy: no inline script or style (the page hashes are
// empty and the policy names none) and no data: URL in the stylesheet (font-src admits only 'self').
// Under ctest they are the pages the program embeds (VL_PAGES_DIST, built with the program); run
// alone, the test builds its own, half a minute of work for one core, which at the machine's
// usual load took over five minutes beside the rest of the suite.
const given = process.env.VL_PAGES_DIST;
let dist = "";

beforeAll(async () => {
  if (given) {
    dist = given;
    return;
  }
  // A release build needs its API base.
  process.env.API_BASE_URL ??= "https://api.velmora.test";
  dist = mkdtempSync(join(tmpdir(), "vl-pages-"));
  await build({ configFile: join(__dirname, "..", "vite.config.ts"), logLevel: "silent",
    build: { outDir: dist, emptyOutDir: true } });
}, 300_000);

afterAll(() => {
  if (dist && !given) rmSync(dist, { recursive: true, force: true });
});

const read = (name: string) => readFileSync(join(dist, name), "utf8");
const assets = () => readdirSync(join(dist, "assets"));
const pages = ["index.html", "mascot.html", "freeze.html"];

describe("built pages", () => {
  it("are the three pages at the root and content-named assets below", () => {
    expect(readdirSync(dist).sort()).toEqual(["assets", "freeze.html", "index.html", "mascot.html"]);
    for (const name of assets()) expect(name).toMatch(/^[\w.-]+-[\w-]{8}\.[a-z0-9]+$/);
  });

  it.each(pages)("%s has its shape and nothing inline", (name) => {
    const html = read(name);
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/);
    expect(html).toContain("<title>Velmora</title>");
    expect(html).toMatch(/<body[^>]*>\s*<div id="root"><\/div>\s*<\/body>/);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/type="module"/);
      expect(attributes).toMatch(/src="\/assets\/[^"]+\.js"/);
      expect(body?.trim()).toBe("");
    }
    expect(html).not.toMatch(/<style\b/);
    expect(html).not.toMatch(/\sstyle=/);
    expect(html).not.toMatch(/\son[a-z]+=/);
    expect(html.match(/<link rel="stylesheet"/g)).toHaveLength(1);
    expect(html).toMatch(/<link rel="modulepreload" crossorigin href="\/assets\/[^"]+\.js">/);
  });

  it("gives only the main page a viewport and only the overlays a transparent body", () => {
    expect(read("index.html")).toContain('<meta name="viewport" content="width=device-width, initial-scale=1"');
    expect(read("index.html")).toMatch(/<body>/);
    for (const name of ["mascot.html", "freeze.html"]) {
      expect(read(name)).not.toContain('name="viewport"');
      expect(read(name)).toContain('<body class="cp-transparent">');
    }
  });

  it("has one stylesheet whose fonts are files of their own", () => {
    const sheets = assets().filter((name) => name.endsWith(".css"));
    expect(sheets).toHaveLength(1);
    const css = read(join("assets", sheets[0] ?? ""));
    expect(css).not.toMatch(/url\(\s*["']?data:/);
    const fonts = [...css.matchAll(/url\(\s*["']?\/assets\/([^"')]+\.woff2)/g)].map((m) => m[1]);
    expect(fonts.length).toBeGreaterThanOrEqual(2);
    for (const font of fonts) expect(assets()).toContain(font);
  });

  it.each(["materials", "Markdown"])("builds the %s script as a chunk no page loads up front", (chunk) => {
    const scripts = assets().filter((name) => name.startsWith(`${chunk}-`) && name.endsWith(".js"));
    expect(scripts).toHaveLength(1);
    for (const name of pages) expect(read(name)).not.toContain(scripts[0]);
    // Nor does a script the main page preloads import it.
    const preloaded = [...read("index.html").matchAll(/\/assets\/([^"]+\.js)/g)].map((m) => m[1]!);
    for (const name of preloaded) expect(read(join("assets", name))).not.toMatch(new RegExp(`(?:from|import)\\s*["']\\./${scripts[0]}`));
  });
});
