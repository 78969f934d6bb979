import { createHash, randomBytes, randomInt } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";

// The stand-in's sign-in service: the routes of the hosted sign-in service the pages call, with
// refresh tokens that rotate (a used one is refused), one-use e-mail codes and PKCE codes checked
// against their challenge, an outbox of the codes and links it "e-mails", redirects to the
// program's return link, and fault switches. Every request is logged for the tests.
//
//   routes.handle(req, res, url)   answers /auth/v1/* and /__test/auth/*; false for anything else
//   routes.userOf(accessToken)     the account behind a live access token, for the REST routes

export interface Mail {
  email: string;
  code: string;
  link: string;
}

export interface Logged {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
}

// What a route does instead of answering: a status (with an {"error"} body), a cut connection,
// never answering, or
// answering late: `delayMs` before the request is handled, `lateMs` after (its effect is already
// done when the answer leaves). `times` limits how many requests it hits (all when absent).
export interface Fault {
  status?: number;
  hang?: boolean;
  // The connection is cut: a network failure for the client.
  reset?: boolean;
  delayMs?: number;
  lateMs?: number;
  times?: number;
}

export interface AuthOptions {
  // Where the links of the e-mails point (the stand-in's own address).
  origin: string;
  publishableKey?: string;
  google?: boolean;
  accessTtlSeconds?: number;
  codeTtlMs?: number;
}

const RETURN_LINK = "velmora://auth/callback";

interface Account {
  id: string;
  email: string;
}

interface Pending {
  account: Account;
  challenge: string;
}

const token = (prefix: string) => `${prefix}_${randomBytes(18).toString("base64url")}`;
const s256 = (verifier: string) => createHash("sha256").update(verifier, "utf8").digest("base64url");

export class AuthRoutes {
  readonly outbox: Mail[] = [];
  readonly log: Logged[] = [];
  readonly revoked: string[] = [];
  readonly faults = new Map<string, Fault>();
  // Set to answer the browser's authorize address with this error instead of a code.
  authorizeError: string | null = null;
  google: boolean;
  accessTtlSeconds: number;
  codeTtlMs: number;

  private readonly accounts = new Map<string, Account>();
  private readonly codes = new Map<string, { code: string; expires: number; challenge: string | null }>();
  private readonly links = new Map<string, Pending>();
  private readonly authCodes = new Map<string, Pending>();
  private readonly refreshTokens = new Map<string, { account: Account; session: string; live: boolean }>();
  private readonly accessTokens = new Map<string, { account: Account; session: string; expires: number }>();
  private readonly hanging = new Set<ServerResponse>();

  constructor(private readonly options: AuthOptions) {
    this.google = options.google ?? true;
    this.accessTtlSeconds = options.accessTtlSeconds ?? 3600;
    this.codeTtlMs = options.codeTtlMs ?? 600_000;
  }

  userOf(accessToken: string): Account | null {
    const access = this.accessTokens.get(accessToken);
    return access && access.expires > Date.now() ? access.account : null;
  }

  // Makes every access token of the account expire, as the service does after its lifetime.
  expireAccess(): void {
    for (const access of this.accessTokens.values()) access.expires = 0;
  }

  // Refuses every refresh token and access token given out so far.
  revokeAll(): void {
    for (const refresh of this.refreshTokens.values()) refresh.live = false;
    this.accessTokens.clear();
  }

  // Answers still held by a hanging fault; a test ends them before it stops the server.
  releaseHanging(): void {
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
  }

  count(path: string, grant?: string): number {
    return this.log.filter((r) => r.path === path && (grant === undefined || r.query.grant_type === grant)).length;
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<boolean> {
    if (url.pathname.startsWith("/__test/auth/")) {
      await this.testHook(req, res, url);
      return true;
    }
    if (!url.pathname.startsWith("/auth/v1/")) return false;
    const body = req.method === "POST" ? await readJson(req) : undefined;
    this.log.push({
      method: req.method ?? "",
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)])),
      body,
    });
    if (req.method === "OPTIONS") return reply(res, 204), true;
    const fault = this.takeFault(url.pathname, url.searchParams.get("grant_type"));
    if (fault?.hang) return this.hanging.add(res), true;
    if (fault?.reset) return res.socket?.destroy(), true;
    if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
    if (fault?.status) return send(res, { status: fault.status, body: { error: "fault" } }), true;
    const answer = this.route(req, url, body);
    if (fault?.lateMs) await new Promise((r) => setTimeout(r, fault.lateMs));
    send(res, answer);
    return true;
  }

  private takeFault(path: string, grant: string | null): Fault | undefined {
    const name = grant ? `${path}?grant_type=${grant}` : path;
    for (const key of [name, path]) {
      const fault = this.faults.get(key);
      if (!fault) continue;
      if (fault.times !== undefined && --fault.times <= 0) this.faults.delete(key);
      return fault;
    }
    return undefined;
  }

  private route(req: IncomingMessage, url: URL, body: unknown): Answer {
    const key = this.options.publishableKey ?? "test-key";
    const path = url.pathname;
    if (req.method === "GET" && path === "/auth/v1/authorize") return this.authorize(url);
    if (req.method === "GET" && path === "/auth/v1/verify") return this.followLink(url);
    if (req.headers.apikey !== key) return answer(401, { error: "no api key" });
    if (req.method === "GET" && path === "/auth/v1/settings")
      return answer(200, { external: { google: this.google, email: true } });
    if (req.method !== "POST") return answer(404, { error: "not found" });
    if (req.headers["content-type"] !== "application/json") return answer(415, { error: "json only" });
    const b = (body ?? {}) as Record<string, unknown>;
    switch (path) {
      case "/auth/v1/otp":
        return this.sendCode(url, b);
      case "/auth/v1/verify":
        return this.checkCode(b);
      case "/auth/v1/token":
        return this.tokenGrant(url.searchParams.get("grant_type"), b);
      case "/auth/v1/logout":
        return this.logout(req);
    }
    return answer(404, { error: "not found" });
  }

  private account(email: string): Account {
    let account = this.accounts.get(email);
    if (!account) {
      account = { id: `user-${this.accounts.size + 1}`, email };
      this.accounts.set(email, account);
    }
    return account;
  }

  private sendCode(url: URL, b: Record<string, unknown>): Answer {
    const email = typeof b.email === "string" ? b.email : "";
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return answer(400, { error: "bad email" });
    if (url.searchParams.get("redirect_to") !== RETURN_LINK) return answer(400, { error: "bad redirect" });
    const challenge = typeof b.code_challenge === "string" ? b.code_challenge : null;
    if (challenge && String(b.code_challenge_method).toLowerCase() !== "s256")
      return answer(400, { error: "bad challenge method" });
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    this.codes.set(email, { code, expires: Date.now() + this.codeTtlMs, challenge });
    const linkToken = token("link");
    if (challenge) this.links.set(linkToken, { account: this.account(email), challenge });
    const query = new URLSearchParams({ token: linkToken, type: "magiclink", redirect_to: RETURN_LINK });
    this.outbox.push({ email, code, link: `${this.options.origin}/auth/v1/verify?${query}` });
    return answer(200, {});
  }

  private checkCode(b: Record<string, unknown>): Answer {
    const email = typeof b.email === "string" ? b.email : "";
    const sent = this.codes.get(email);
    if (b.type !== "email" || !sent || sent.code !== b.token) return answer(403, { error: "otp_invalid" });
    this.codes.delete(email);
    if (sent.expires <= Date.now()) return answer(403, { error: "otp_expired" });
    return answer(200, this.tokens(this.account(email), token("session")));
  }

  // The e-mail's sign-in link, opened in the browser: back to the program with a one-use code.
  private followLink(url: URL): Answer {
    const pending = this.links.get(url.searchParams.get("token") ?? "");
    if (!pending || url.searchParams.get("redirect_to") !== RETURN_LINK) return answer(400, { error: "bad link" });
    this.links.delete(url.searchParams.get("token") ?? "");
    const code = token("code");
    this.authCodes.set(code, pending);
    return moved(303, `${RETURN_LINK}?code=${encodeURIComponent(code)}`);
  }

  private authorize(url: URL): Answer {
    const q = url.searchParams;
    if (q.get("redirect_to") !== RETURN_LINK) return answer(400, { error: "bad redirect" });
    if (q.get("provider") !== "google" || !this.google) return answer(400, { error: "no such provider" });
    if (this.authorizeError) {
      return moved(302, `${RETURN_LINK}?error_description=${encodeURIComponent(this.authorizeError)}`);
    }
    const challenge = q.get("code_challenge");
    if (!challenge || q.get("code_challenge_method")?.toLowerCase() !== "s256")
      return answer(400, { error: "pkce required" });
    const code = token("code");
    this.authCodes.set(code, { account: this.account("student@gmail.test"), challenge });
    return moved(302, `${RETURN_LINK}?code=${encodeURIComponent(code)}`);
  }

  private tokenGrant(grant: string | null, b: Record<string, unknown>): Answer {
    if (grant === "refresh_token") {
      const old = this.refreshTokens.get(String(b.refresh_token));
      if (!old || !old.live) return answer(400, { error: "invalid_grant" });
      old.live = false;
      return answer(200, this.tokens(old.account, old.session));
    }
    if (grant === "pkce") {
      const code = String(b.auth_code);
      const pending = this.authCodes.get(code);
      this.authCodes.delete(code);
      if (!pending || typeof b.code_verifier !== "string" || s256(b.code_verifier) !== pending.challenge)
        return answer(400, { error: "invalid_grant" });
      return answer(200, this.tokens(pending.account, token("session")));
    }
    return answer(400, { error: "unsupported_grant_type" });
  }

  private logout(req: IncomingMessage): Answer {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    const access = bearer ? this.accessTokens.get(bearer) : undefined;
    if (!bearer || !access) return answer(401, { error: "no session" });
    this.revoked.push(bearer);
    for (const [t, a] of this.accessTokens) if (a.session === access.session) this.accessTokens.delete(t);
    for (const r of this.refreshTokens.values()) if (r.session === access.session) r.live = false;
    return answer(204);
  }

  private tokens(account: Account, session: string) {
    const access = token("access");
    const refresh = token("refresh");
    this.accessTokens.set(access, { account, session, expires: Date.now() + this.accessTtlSeconds * 1000 });
    this.refreshTokens.set(refresh, { account, session, live: true });
    return {
      access_token: access,
      token_type: "bearer",
      expires_in: this.accessTtlSeconds,
      refresh_token: refresh,
      user: { id: account.id, email: account.email },
    };
  }

  // Hooks for browser tests and for a person running the stand-in.
  private async testHook(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const name = url.pathname.slice("/__test/auth/".length);
    if (req.method === "OPTIONS") return reply(res, 204);
    if (name === "outbox") return reply(res, 200, this.outbox);
    if (name === "log") return reply(res, 200, this.log);
    if (name === "revoked") return reply(res, 200, this.revoked);
    if (name === "fault" && req.method === "POST") {
      const b = (await readJson(req)) as { route?: string; fault?: Fault | null };
      if (typeof b?.route !== "string") return reply(res, 400, { error: "route" });
      if (b.fault) this.faults.set(b.route, b.fault);
      else this.faults.delete(b.route);
      return reply(res, 204);
    }
    if (name === "google" && req.method === "POST") {
      const b = (await readJson(req)) as { on?: boolean; error?: string | null };
      this.google = b?.on ?? this.google;
      this.authorizeError = b?.error ?? null;
      return reply(res, 204);
    }
    if (name === "revoke-all" && req.method === "POST") return this.revokeAll(), reply(res, 204);
    reply(res, 404, { error: "no such hook" });
  }
}

export function cors(res: ServerResponse): void {
  res.setHeader("access-control-allow-origin", "*");
  res.setHeader("access-control-allow-methods", "GET,POST,PUT,DELETE");
  res.setHeader("access-control-allow-headers", "authorization,content-type,apikey");
}

interface Answer {
  status: number;
  body?: unknown;
  location?: string;
}

const answer = (status: number, body?: unknown): Answer => ({ status, body });
const moved = (status: number, location: string): Answer => ({ status, location });

function send(res: ServerResponse, a: Answer): void {
  if (a.location) redirect(res, a.status, a.location);
  else reply(res, a.status, a.body);
}

function reply(res: ServerResponse, status: number, body?: unknown): void {
  cors(res);
  if (body === undefined || status === 204) {
    res.writeHead(status).end();
    return;
  }
  res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
}

function redirect(res: ServerResponse, status: number, location: string): void {
  cors(res);
  res.writeHead(status, { location }).end();
}

async function readJson(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString("utf8");
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
