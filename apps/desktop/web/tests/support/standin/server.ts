import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { AuthService, type Mail } from "./auth";
import { Answer, cors, json, readRequest, write, type Request, type StreamedAnswer } from "./http";
import { LiveService, type LiveRecord } from "./live";
import { RestService } from "./rest";
import { startUpdateHost, type UpdateHost } from "./update-host";

// The stand-in of the lecture service and the sign-in service, on loopback, for the pages' tests
// and for `make run`. It answers the REST API under /v1, the live session's WebSocket at
// /v1/session and the sign-in routes under /auth/v1, with CORS for the pages, keeps a log of every
// request and plays scripted faults.

export interface LoggedRequest {
  method: string;
  target: string;
  headers: Request["headers"];
  body: string;
}

// A scripted fault: another answer, an answer that never comes, a cut connection, or the request's
// own answer held back for `lateMs` (what it does is already done when the answer leaves).
export type Fault =
  | { status: number; body?: string; type?: string; headers?: Record<string, string> }
  | { hang: true }
  | { reset: true }
  | { lateMs: number };

interface Script {
  method: string | undefined;
  path: string | RegExp;
  fault: Fault;
  times: number;
}

export interface StandInOptions {
  port?: number;
  host?: string;
  publishableKey?: string;
  google?: boolean;
  expiresInS?: number;
  now?: () => number;
  // Lines for a person at the terminal (the e-mail codes, and each request when `verbose`).
  print?: (line: string) => void;
  verbose?: boolean;
  // Each request as it arrives, and each e-mail as it is sent (the end-to-end tests read these).
  record?: (entry: Recorded) => void;
  // Also serve updates over https from this folder (see update-host.ts).
  updates?: string;
}

export type Recorded = { request: LoggedRequest } | { mail: Mail } | { live: LiveRecord };

export interface StandIn {
  readonly url: string;
  readonly port: number;
  readonly log: LoggedRequest[];
  readonly outbox: Mail[];
  readonly rest: RestService;
  readonly live: LiveService;
  readonly auth: AuthService;
  // The update host, when the options asked for one.
  readonly updates: UpdateHost | null;
  // The next `times` requests that match get the fault instead of their answer.
  fault(match: { method?: string; path: string | RegExp }, fault: Fault, times?: number): void;
  clearFaults(): void;
  close(): Promise<void>;
}

export const devToken = "dev:phase-0-student";

export async function startStandIn(options: StandInOptions = {}): Promise<StandIn> {
  const print = options.print ?? (() => undefined);
  const auth = new AuthService({
    publishableKey: options.publishableKey ?? "stand-in-publishable-key",
    google: options.google ?? false,
    expiresInS: options.expiresInS ?? 3600,
    now: options.now ?? Date.now,
    print,
    sent: (mail) => options.record?.({ mail }),
  });
  const rest = new RestService();
  const live = new LiveService(rest, print);
  if (options.record) live.record = (entry) => options.record?.({ live: entry });
  const log: LoggedRequest[] = [];
  let scripts: Script[] = [];
  const hanging = new Set<() => void>();

  const scripted = (req: Request): Fault | null => {
    const found = scripts.find(
      (s) =>
        (s.method === undefined || s.method === req.method) &&
        (typeof s.path === "string" ? s.path === req.path : s.path.test(req.target)),
    );
    if (!found) return null;
    if (--found.times <= 0) scripts = scripts.filter((s) => s !== found);
    return found.fault;
  };

  const route = (req: Request): Answer | StreamedAnswer => {
    const [head, version, ...tail] = req.segments;
    if (head === "auth" && version === "v1") return auth.answer(req, tail) ?? json(404, { error: "not_found" });
    // Export downloads are opened by the browser without the student's token, like a signed link.
    if (head === "exports" && req.method === "GET" && version !== undefined && tail.length === 0) {
      const found = rest.exported(version.replace(/\.json$/, ""));
      return found === null ? json(404, { error: "not_found" }) : json(200, found);
    }
    // The pages a browser opens from the program: the terms, the privacy policy, the pairing step.
    const page = rest.school.page(req.method, req.segments);
    if (page) return page;
    if (head !== "v1") return json(404, { error: "not_found" });
    const bearer = /^Bearer (.+)$/.exec(String(req.headers.authorization ?? ""))?.[1];
    const user = bearer === undefined ? null : bearer === devToken ? "phase-0-student" : (auth.userOf(bearer)?.id ?? null);
    if (user === null) return json(401, { error: "unauthorized" });
    return rest.answer(req, [version, ...tail].filter((s): s is string => s !== undefined))
      ?? json(404, { error: "not_found" });
  };

  const server: Server = createServer((req, res) => {
    void (async () => {
      const request = await readRequest(req);
      const logged = { method: request.method, target: request.target, headers: request.headers, body: request.text };
      log.push(logged);
      options.record?.({ request: logged });
      if (options.verbose) print(`${request.method} ${request.target}`);
      if (request.method === "OPTIONS") {
        res.writeHead(204, cors);
        res.end();
        return;
      }
      const fault = scripted(request);
      if (fault && "hang" in fault) {
        const end = () => res.destroy();
        hanging.add(end);
        res.on("close", () => hanging.delete(end));
        return;
      }
      if (fault && "reset" in fault) {
        req.socket.destroy();
        return;
      }
      if (fault && "lateMs" in fault) {
        const answer = route(request);
        await new Promise((resolve) => setTimeout(resolve, fault.lateMs));
        if (!res.destroyed) write(res, answer);
        return;
      }
      if (fault) {
        write(res, new Answer(fault.status, fault.body ?? null, fault.type ?? "application/json", fault.headers ?? {}));
        return;
      }
      write(res, route(request));
    })().catch((error: unknown) => {
      res.writeHead(500, cors);
      res.end(String(error));
    });
  });

  // The live session's upgrade requests are logged like every other request.
  server.on("upgrade", (req, socket, head: Buffer) => {
    const logged = { method: req.method ?? "GET", target: req.url ?? "/", headers: req.headers, body: "" };
    log.push(logged);
    options.record?.({ request: logged });
    if (options.verbose) print(`${req.method} ${req.url} (upgrade)`);
    if (!live.upgrade(req, socket, head)) socket.destroy();
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, options.host ?? "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  const updates = options.updates
    ? await startUpdateHost(options.updates, (line) => {
      const [method = "GET", , target = "/"] = line.split(" ");
      const logged = { method, target, headers: {}, body: "" };
      log.push(logged);
      options.record?.({ request: logged });
      if (options.verbose) print(line);
    })
    : null;

  return {
    url: `http://localhost:${port}`,
    port,
    log,
    outbox: auth.outbox,
    rest,
    live,
    auth,
    updates,
    fault(match, fault, times = 1) {
      scripts.push({ method: match.method, path: match.path, fault, times });
    },
    clearFaults() {
      scripts = [];
    },
    close: async () => {
      await Promise.all([
        updates?.close(),
        new Promise<void>((resolve) => {
          for (const end of hanging) end();
          live.close();
          server.closeAllConnections();
          server.close(() => resolve());
        }),
      ]);
    },
  };
}
