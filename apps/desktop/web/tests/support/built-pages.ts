import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { build } from "esbuild";
import { build as vite } from "vite";
import { setting } from "./browser";

// The main window's pages built for a service on loopback and served under the program's own
// completed policy (as vl_page_server gives it), for browser tests that need the pages to call a
// stand-in service of their own.

export async function realPolicy(): Promise<string> {
  const pages = spawn(setting("VL_PAGE_SERVER"), [], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const port = await new Promise<string>((resolve) =>
      createInterface({ input: pages.stdout! }).once("line", (line) => resolve(line.replace(/^port /, ""))));
    const res = await fetch(`http://127.0.0.1:${port}/`);
    return res.headers.get("content-security-policy") ?? "";
  } finally {
    pages.kill();
  }
}

const types: Record<string, string> = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png",
};

export interface BuiltPages {
  origin: string;
  close(): Promise<void>;
}

// Builds the pages with the given build settings and serves them on loopback.
export async function servePages(settings: Record<string, string>): Promise<BuiltPages> {
  const policy = await realPolicy();
  const dist = mkdtempSync(join(tmpdir(), "vl-built-pages-"));
  const saved = Object.fromEntries(Object.keys(settings).map((k) => [k, process.env[k]]));
  Object.assign(process.env, settings);
  try {
    await vite({ configFile: join(__dirname, "..", "..", "vite.config.ts"), logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    const file = join(dist, normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "content-security-policy": policy });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://localhost:${(server.address() as AddressInfo).port}`,
    close: async () => {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}

// The main window's in-memory shell, as an init script that runs before the pages' own.
export async function mainShellScript(): Promise<string> {
  const out = await build({
    stdin: { contents: 'import { installFakeShell } from "./shared/platform/fake-shell"; installFakeShell("main");', resolveDir: join(__dirname, "..", ".."), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  return out.outputFiles[0]!.text;
}
