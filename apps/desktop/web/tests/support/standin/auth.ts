import { createHash, randomBytes, randomInt } from "node:crypto";
import { Answer, empty, failure, json, type Request } from "./http";

// The sign-in service's routes under /auth/v1: one-use e-mail codes (also printed on the terminal)
// that expire, the e-mail's sign-in link (opened in the browser, it comes back through the return
// link with a code), the browser sign-in, PKCE code exchange checked against the challenge,
// refresh tokens that rotate (a used one is refused), sign-out ending the session, and the
// provider settings. Tokens carry what they are as a prefix ("access_", "refresh_").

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

export interface User {
  id: string;
  email: string;
}

export const RETURN_LINK = "velmora://auth/callback";
const CODE_TTL_MS = 600_000;

const base64url = (bytes: Buffer) => bytes.toString("base64url");
const token = (kind: string) => `${kind}_${base64url(randomBytes(18))}`;
const s256 = (verifier: string) => base64url(createHash("sha256").update(verifier, "utf8").digest());

interface Pending {
  user: User;
  challenge: string;
}

export class AuthService {
  readonly outbox: Mail[] = [];
  // The access tokens signed out with, in order.
  readonly revoked: string[] = [];
  google: boolean;
  // How long an e-mailed code holds.
  codeTtlMs = CODE_TTL_MS;
  // Set to send the browser sign-in back with this error instead of a code.
  authorizeError: string | null = null;

  private users = new Map<string, User>();
  private access = new Map<string, { user: User; session: string; expiresAt: number }>();
  private refresh = new Map<string, { user: User; session: string }>();
  private codes = new Map<string, { code: string; expiresAt: number }>();
  private links = new Map<string, Pending>();
  private authCodes = new Map<string, Pending>();

  constructor(private readonly options: AuthOptions) {
    this.google = options.google;
  }

  // Forgets every account, code and session, and every setting a test changed.
  reset(): void {
    this.outbox.length = 0;
    this.revoked.length = 0;
    this.google = this.options.google;
    this.codeTtlMs = CODE_TTL_MS;
    this.authorizeError = null;
    for (const held of [this.users, this.access, this.refresh, this.codes, this.links, this.authCodes]) held.clear();
  }

  // The user a live access token belongs to, or null.
  userOf(accessToken: string): User | null {
    const held = this.access.get(accessToken);
    if (!held || held.expiresAt <= this.options.now()) return null;
    return held.user;
  }

  // Ends every session of the stand-in (a test's "revoked token").
  revokeAll(): void {
    this.access.clear();
    this.refresh.clear();
  }

  answer(req: Request, route: string[]): Answer | null {
    const [name] = route;
    if (route.length !== 1) return null;
    // Opened by the system browser, which sends no key.
    if (req.method === "GET" && name === "authorize") return this.authorize(req);
    if (req.method === "GET" && name === "verify") return this.followLink(req);
    if (req.headers.apikey !== this.options.publishableKey) return json(401, { message: "No API key found in request" });
    if (req.method === "GET" && name === "settings") return json(200, { external: { google: this.google, email: true } });
    if (req.method !== "POST") return null;
    if (req.headers["content-type"] !== "application/json") return failure(415, "json_only");
    const body = (req.json && typeof req.json === "object" ? req.json : {}) as Record<string, unknown>;
    if (name === "otp") return this.otp(req, body);
    if (name === "verify") return this.verify(body);
    if (name === "token") return this.exchange(req.query.get("grant_type"), body);
    if (name === "logout") return this.logout(req);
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

  private session(user: User, session = token("session")): Answer {
    const access = token("access");
    const refresh = token("refresh");
    this.access.set(access, { user, session, expiresAt: this.options.now() + this.options.expiresInS * 1000 });
    this.refresh.set(refresh, { user, session });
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
    if (req.query.get("redirect_to") !== RETURN_LINK) return failure(400, "bad_redirect");
    if (String(body.code_challenge_method).toLowerCase() !== "s256" || typeof body.code_challenge !== "string") {
      return failure(400, "bad_code_challenge");
    }
    const user = this.user(email);
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    this.codes.set(email, { code, expiresAt: this.options.now() + this.codeTtlMs });
    const linkToken = token("link");
    this.links.set(linkToken, { user, challenge: body.code_challenge });
    const query = new URLSearchParams({ token: linkToken, type: "magiclink", redirect_to: RETURN_LINK });
    const mail = { email, code, link: `http://${req.headers.host ?? "localhost"}/auth/v1/verify?${query}` };
    this.outbox.push(mail);
    this.options.sent?.(mail);
    this.options.print(`sign-in code for ${email}: ${code}`);
    return json(200, {});
  }

  private verify(body: Record<string, unknown>): Answer {
    const email = typeof body.email === "string" ? body.email.trim().toLowerCase() : "";
    const sent = this.codes.get(email);
    if (body.type !== "email" || !sent || body.token !== sent.code) return failure(403, "otp_invalid");
    this.codes.delete(email);
    if (sent.expiresAt <= this.options.now()) return failure(403, "otp_expired");
    return this.session(this.user(email));
  }

  // The e-mail's sign-in link, opened in the browser: back to the program with a one-use code.
  private followLink(req: Request): Answer {
    const linkToken = req.query.get("token") ?? "";
    const pending = this.links.get(linkToken);
    if (!pending || req.query.get("redirect_to") !== RETURN_LINK) return failure(400, "bad_link");
    this.links.delete(linkToken);
    const code = token("code");
    this.authCodes.set(code, pending);
    return moved(303, `${RETURN_LINK}?code=${encodeURIComponent(code)}`);
  }

  private authorize(req: Request): Answer {
    const q = req.query;
    if (q.get("redirect_to") !== RETURN_LINK) return failure(400, "bad_redirect");
    if (!this.google || q.get("provider") !== "google") return failure(400, "validation_failed");
    if (this.authorizeError) {
      return moved(302, `${RETURN_LINK}?error_description=${encodeURIComponent(this.authorizeError)}`);
    }
    const challenge = q.get("code_challenge");
    if (!challenge || q.get("code_challenge_method")?.toLowerCase() !== "s256") return failure(400, "bad_code_challenge");
    const code = token("code");
    this.authCodes.set(code, { user: this.user("student@gmail.test"), challenge });
    return moved(302, `${RETURN_LINK}?code=${encodeURIComponent(code)}`);
  }

  private exchange(grant: string | null, body: Record<string, unknown>): Answer {
    if (grant === "refresh_token") {
      const given = typeof body.refresh_token === "string" ? body.refresh_token : "";
      const held = this.refresh.get(given);
      if (!held) return failure(400, "invalid_grant");
      this.refresh.delete(given);
      return this.session(held.user, held.session);
    }
    if (grant === "pkce") {
      const code = typeof body.auth_code === "string" ? body.auth_code : "";
      const held = this.authCodes.get(code);
      // One try per code, whatever the verifier.
      this.authCodes.delete(code);
      if (!held) return failure(404, "flow_state_not_found");
      const verifier = typeof body.code_verifier === "string" ? body.code_verifier : "";
      if (s256(verifier) !== held.challenge) return failure(400, "bad_code_verifier");
      return this.session(held.user);
    }
    return failure(400, "unsupported_grant_type");
  }

  // Ends the session the access token belongs to: its access and refresh tokens.
  private logout(req: Request): Answer {
    const bearer = /^Bearer (.+)$/.exec(String(req.headers.authorization ?? ""))?.[1];
    const held = bearer === undefined ? undefined : this.access.get(bearer);
    if (bearer === undefined || !held) return failure(401, "no_session");
    this.revoked.push(bearer);
    for (const [t, a] of this.access) if (a.session === held.session) this.access.delete(t);
    for (const [t, r] of this.refresh) if (r.session === held.session) this.refresh.delete(t);
    return empty();
  }
}

const moved = (status: number, location: string) => new Answer(status, null, "text/plain", { location });
