import { createHash, randomBytes, randomInt } from "node:crypto";
import { Answer, empty, failure, json, type Request } from "./http";

// The sign-in service's routes under /auth/v1: e-mail codes (also printed on the terminal), PKCE
// code exchange, refresh with rotation, sign-out, the provider settings and a browser sign-in that
// comes straight back through the return link.

export interface Mail {
  email: string;
  code: string;
  link: string;
}

export interface AuthOptions {
  publishableKey: string;
  google: boolean;
  expiresInS: number;
  now: () => number;
  print: (line: string) => void;
  // Each e-mail as it goes into the outbox.
  sent?: (mail: Mail) => void;
}

interface User {
  id: string;
  email: string;
}

const base64url = (bytes: Buffer) => bytes.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const token = () => base64url(randomBytes(24));

export class AuthService {
  readonly outbox: Mail[] = [];
  private users = new Map<string, User>();
  private access = new Map<string, { user: User; expiresAt: number }>();
  private refresh = new Map<string, User>();
  private codes = new Map<string, { user: User; challenge: string }>();
  private otps = new Map<string, string>();

  constructor(private readonly options: AuthOptions) {}

  // The user a bearer token belongs to, or null.
  userOf(accessToken: string): string | null {
    const held = this.access.get(accessToken);
    if (!held || held.expiresAt <= this.options.now()) return null;
    return held.user.id;
  }

  // Ends every session of the stand-in (a test's "revoked token").
  revokeAll(): void {
    this.access.clear();
    this.refresh.clear();
  }

  answer(req: Request, route: string[]): Answer | null {
    if (req.headers.apikey !== this.options.publishableKey) return json(401, { message: "No API key found in request" });
    const [name] = route;
    if (req.method === "GET" && name === "settings") return json(200, { external: { google: this.options.google, email: true } });
    if (req.method === "GET" && name === "authorize") return this.authorize(req);
    if (req.method !== "POST") return null;
    const body = (req.json && typeof req.json === "object" ? req.json : {}) as Record<string, unknown>;
    if (name === "otp") return this.otp(req, body);
    if (name === "verify") return this.verify(body);
    if (name === "token") return this.exchange(req.query.get("grant_type"), body);
    if (name === "logout") {
      const bearer = /^Bearer (.+)$/.exec(String(req.headers.authorization ?? ""))?.[1];
      if (bearer) this.access.delete(bearer);
      return empty();
    }
    return null;
  }

  private user(email: string): User {
    let user = this.users.get(email);
    if (!user) {
      user = { id: `user-${this.users.size + 1}`, email };
      this.users.set(email, user);
    }
    return user;
  }

  private session(user: User): Answer {
    const access = token();
    const refresh = token();
    this.access.set(access, { user, expiresAt: this.options.now() + this.options.expiresInS * 1000 });
    this.refresh.set(refresh, user);
    return json(200, {
      access_token: access,
      token_type: "bearer",
      expires_in: this.options.expiresInS,
      refresh_token: refresh,
      user: { id: user.id, email: user.email },
    });
  }

  private otp(req: Request, body: Record<string, unknown>): Answer {
    const email = typeof body.email === "string" ? body.email.trim().toLowerCase() : "";
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return failure(400, "validation_failed");
    if (body.code_challenge_method !== "s256" || typeof body.code_challenge !== "string") {
      return failure(400, "bad_code_challenge");
    }
    const user = this.user(email);
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    const authCode = token();
    this.otps.set(email, code);
    this.codes.set(authCode, { user, challenge: body.code_challenge });
    const back = req.query.get("redirect_to") ?? "velmora://auth/callback";
    const mail = { email, code, link: `${back}?code=${authCode}` };
    this.outbox.push(mail);
    this.options.sent?.(mail);
    this.options.print(`sign-in code for ${email}: ${code}`);
    return json(200, {});
  }

  private verify(body: Record<string, unknown>): Answer {
    const email = typeof body.email === "string" ? body.email.trim().toLowerCase() : "";
    const code = this.otps.get(email);
    if (body.type !== "email" || code === undefined || body.token !== code) return failure(403, "otp_expired");
    this.otps.delete(email);
    return this.session(this.user(email));
  }

  private exchange(grant: string | null, body: Record<string, unknown>): Answer {
    if (grant === "refresh_token") {
      const user = typeof body.refresh_token === "string" ? this.refresh.get(body.refresh_token) : undefined;
      if (!user) return failure(400, "invalid_grant");
      this.refresh.delete(body.refresh_token as string);
      return this.session(user);
    }
    if (grant === "pkce") {
      const held = typeof body.auth_code === "string" ? this.codes.get(body.auth_code) : undefined;
      const verifier = typeof body.code_verifier === "string" ? body.code_verifier : "";
      if (!held) return failure(404, "flow_state_not_found");
      if (base64url(createHash("sha256").update(verifier).digest()) !== held.challenge) return failure(400, "bad_code_verifier");
      this.codes.delete(body.auth_code as string);
      return this.session(held.user);
    }
    return failure(400, "unsupported_grant_type");
  }

  private authorize(req: Request): Answer {
    const back = req.query.get("redirect_to");
    const challenge = req.query.get("code_challenge");
    if (!this.options.google || req.query.get("provider") !== "google" || !back || !challenge) {
      return failure(400, "validation_failed");
    }
    const authCode = token();
    this.codes.set(authCode, { user: this.user("student@example.org"), challenge });
    return new Answer(302, null, "text/plain", { location: `${back}?code=${authCode}` });
  }
}
