import type { IncomingMessage, ServerResponse } from "node:http";
import { cors } from "./standin/http";

// A small lecture service for the main window's browser tests: one student's name, terms,
// classes, lectures and search, behind the bearer tokens of the stand-in's sign-in routes.

interface Account {
  name: unknown;
  agreed: { version: string; accepted_at: string; age_at_least: number } | null;
  classes: Record<string, unknown>[];
}

export class RestFixture {
  readonly accounts = new Map<string, Account>();
  // Every call is refused at the socket while set: the service is down.
  down = false;
  lectures: Record<string, unknown>[] = [];
  hits: Record<string, unknown>[] = [];

  constructor(private readonly userOf: (token: string) => string | null) {}

  account(user: string): Account {
    let a = this.accounts.get(user);
    if (!a) {
      a = { name: null, agreed: null, classes: [] };
      this.accounts.set(user, a);
    }
    return a;
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<boolean> {
    if (!url.pathname.startsWith("/v1/")) return false;
    if (this.down) return res.socket?.destroy(), true;
    for (const [name, value] of Object.entries(cors)) res.setHeader(name, value);
    if (req.method === "OPTIONS") return res.writeHead(204).end(), true;
    const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1] ?? "";
    const user = this.userOf(token);
    const send = (status: number, body?: unknown) =>
      body === undefined ? res.writeHead(status).end() : res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
    if (!user) return send(401, { error: "unauthorized" }), true;
    const a = this.account(user);
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : undefined;
    const path = url.pathname.slice(3);
    const m = `${req.method} ${path}`;
    if (m === "GET /me/name") return send(200, { name: a.name }), true;
    if (m === "PUT /me/name") return send(200, { name: (a.name = body) }), true;
    if (m === "GET /account/terms") return send(200, { current: "2026-10-12", agreed: a.agreed }), true;
    if (m === "POST /account/terms") {
      a.agreed = { version: body.version, accepted_at: new Date().toISOString(), age_at_least: body.age_at_least };
      return send(200, { current: "2026-10-12", agreed: a.agreed }), true;
    }
    if (m === "GET /classes") return send(200, { classes: a.classes }), true;
    if (m === "POST /classes") {
      const made = { id: `class-${a.classes.length + 1}`, venue: "room", schedule: null, color: "blue", symbol: "math", mode: "lecture", tone: "natural", ...body };
      a.classes.push(made);
      return send(200, made), true;
    }
    if (m === "GET /home") return send(200, { followups: [], followups_has_more: false, latest: null, latest_by_class: [] }), true;
    if (/^GET \/classes\/[^/]+\/lectures$/.test(m)) return send(200, { lectures: this.lectures }), true;
    if (/^GET \/classes\/[^/]+\/search$/.test(m)) return send(200, { hits: this.hits }), true;
    if (m === "GET /lms") return send(200, { paired: false, lms: null, origin: null, last_sync_at: null, courses: [] }), true;
    if (m === "POST /usage") return send(200, { accepted: body?.events?.length ?? 0, dropped: 0 }), true;
    send(404, { error: "not_found" });
    return true;
  }
}
