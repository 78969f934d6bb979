import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { z } from "zod";

// The stand-in of the maker's storage host for updates: a signed manifest and the file it names,
// over https on loopback. Everything comes from a folder the test prepares (its authority, keys
// and signatures are made at run time; nothing secret is kept in the tree):
//   server.pem, server.key   the certificate for 127.0.0.1 and its key, read at start
//   release.json             {version, notes?, signature, file}: what the manifest offers, read at
//                            every request (so a test may publish after the start); `signature` is
//                            the file's minisign signature as the manifest carries it (base64 of
//                            the signature file), `file` the path of the file served
// Without a release.json the manifest answers 404, as a host with nothing published.

const Release = z.object({
  version: z.string(),
  notes: z.string().default(""),
  signature: z.string(),
  file: z.string(),
});

export interface UpdateHost {
  // The manifest's address, as the program's updater is configured with it.
  readonly manifestUrl: string;
  close(): Promise<void>;
}

// The manifest's key for the platform the tests run on, as the program's updater names it.
export function platformKey(): string {
  const arch = ({ x64: "x86_64", arm64: "aarch64" } as Record<string, string>)[process.arch] ?? "unknown";
  return `linux-${arch}`;
}

const manifestPath = "/updates/latest.json";
const artifactPath = (version: string) => `/updates/velmora-${encodeURIComponent(version)}`;

export async function startUpdateHost(folder: string, note: (line: string) => void = () => undefined): Promise<UpdateHost> {
  const [cert, key] = await Promise.all([readFile(join(folder, "server.pem")), readFile(join(folder, "server.key"))]);
  let base = "";
  const published = async () => {
    const text = await readFile(join(folder, "release.json"), "utf8").catch(() => null);
    return text === null ? null : Release.parse(JSON.parse(text));
  };
  const answer = async (path: string): Promise<{ type: string; body: Buffer } | null> => {
    const release = await published();
    if (!release) return null;
    if (path === manifestPath) {
      const manifest = {
        version: release.version,
        notes: release.notes,
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { [platformKey()]: { url: base + artifactPath(release.version), signature: release.signature } },
      };
      return { type: "application/json", body: Buffer.from(JSON.stringify(manifest)) };
    }
    if (path === artifactPath(release.version)) return { type: "application/octet-stream", body: await readFile(release.file) };
    return null;
  };
  const server: Server = createServer({ cert, key }, (req, res) => {
    const path = new URL(req.url ?? "/", "https://stand-in").pathname;
    note(`${req.method} https ${path}`);
    void (req.method === "GET" ? answer(path) : Promise.resolve(null)).then(
      (file) => {
        if (!file) {
          res.writeHead(404, { "content-type": "application/json" });
          res.end(JSON.stringify({ error: "not_found" }));
          return;
        }
        res.writeHead(200, { "content-type": file.type, "content-length": String(file.body.length), "cache-control": "no-store" });
        res.end(file.body);
      },
      (error: unknown) => {
        res.writeHead(500, { "content-type": "text/plain" });
        res.end(String(error));
      },
    );
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  base = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    manifestUrl: base + manifestPath,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
