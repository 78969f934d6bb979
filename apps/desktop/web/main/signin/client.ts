import { z } from "../../shared/zod";
import type { Auth as BridgeAuth, AuthSession, SecureStore } from "../../shared/platform";
import { SignedOutError } from "./errors";
import { pkcePair } from "./pkce";

// The sign-in client: keeps the short-lived access token in memory and the refresh token in the
// secure store, and hands out a fresh access token on every call.
//
// Every token answer belongs to the epoch at which its request began; a sign-out raises the epoch,
// and an answer of an older epoch is revoked at the service and never kept. One refresh runs at a
// time per epoch, and every caller of token() in that moment waits for it.

export const REFRESH_KEY = "supabase.refresh";
export const RETURN_LINK = "velmora://auth/callback";
export const REFRESH_MARGIN_MS = 60_000;
export const BUILT_IN_AGREEMENT = { version: "2026-10-12", age_at_least: 13 } as const;

export type Session = AuthSession;
export type { SecureStore };

export interface AuthDeps {
  baseUrl: string;
  publishableKey: string;
  secureStore: SecureStore;
  deepLinks: { onOpen(handler: (link: string) => void): () => void };
  links: { open(url: string): Promise<void> };
  clock: { now(): number };
  fetch?: typeof fetch;
}

// The bridge's sign-in client as the main window's screens use it; the development identity
// answers it too.
export interface Auth extends BridgeAuth {
  // Heard when the service refuses the stored session while the student works.
  onRevoked(handler: () => void): () => void;
}

const tokenAnswer = z.object({
  access_token: z.string().min(1),
  refresh_token: z.string().min(1),
  expires_in: z.number().positive(),
  user: z.object({ id: z.string().min(1), email: z.string().nullish().transform((v) => v ?? null) }),
});
type TokenAnswer = z.infer<typeof tokenAnswer>;

const settingsAnswer = z.object({ external: z.object({ google: z.boolean().optional() }).optional() });

interface Access {
  token: string;
  expiresAtMs: number;
  session: Session;
}

// The callback address itself, then the end, a query, a fragment or a path.
export function isReturnLink(link: string): boolean {
  if (!link.startsWith(RETURN_LINK)) return false;
  const next = link.charAt(RETURN_LINK.length);
  return next === "" || next === "?" || next === "#" || next === "/";
}

function returnParams(link: string): URLSearchParams {
  const query = link.indexOf("?");
  const hash = link.indexOf("#");
  const params = new URLSearchParams(query < 0 ? "" : link.slice(query + 1, hash > query ? hash : undefined));
  if (hash >= 0) for (const [k, v] of new URLSearchParams(link.slice(hash + 1))) if (!params.has(k)) params.set(k, v);
  return params;
}

export const signOutFailedText = "Could not sign out. Try again.";

export class AuthClient implements Auth {
  readonly required = true;
  private readonly base: string;
  private readonly fetch: typeof fetch;
  private access: Access | null = null;
  private refreshing: { epoch: number; promise: Promise<Session> } | null = null;
  private wait: { stop: () => void; reject: (e: Error) => void } | null = null;
  private epoch = 0;
  private readonly revoked = new Set<() => void>();

  constructor(private readonly deps: AuthDeps) {
    this.base = deps.baseUrl.replace(/\/+$/, "");
    this.fetch = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  async providers(): Promise<{ google: boolean }> {
    const res = await this.fetch(`${this.base}/auth/v1/settings`, {
      headers: { apikey: this.deps.publishableKey },
      redirect: "error",
    });
    if (!res.ok) throw new Error(`/auth/v1/settings answered ${res.status}`);
    return { google: settingsAnswer.parse(await res.json()).external?.google === true };
  }

  async restore(): Promise<Session | null> {
    if (!(await this.deps.secureStore.get(REFRESH_KEY))) return null;
    try {
      return await this.refresh();
    } catch (e) {
      if (e instanceof SignedOutError) return null;
      throw e;
    }
  }

  async token(): Promise<string> {
    const access = this.access;
    if (!access || access.expiresAtMs - this.deps.clock.now() <= REFRESH_MARGIN_MS) await this.refresh();
    if (!this.access) throw new SignedOutError("signed out");
    return this.access.token;
  }

  async signInWithGoogle(): Promise<Session> {
    this.cancel();
    const pair = await pkcePair();
    const code = this.waitForReturn();
    const query = new URLSearchParams({
      provider: "google",
      redirect_to: RETURN_LINK,
      code_challenge: pair.challenge,
      code_challenge_method: "s256",
    });
    try {
      await this.deps.links.open(`${this.base}/auth/v1/authorize?${query}`);
    } catch (e) {
      this.cancel();
      throw e;
    }
    return this.exchange(await code, pair.verifier);
  }

  async signInWithEmail(email: string, onSent: () => void): Promise<Session> {
    this.cancel();
    const pair = await pkcePair();
    const code = this.waitForReturn();
    try {
      await this.post(`/auth/v1/otp?redirect_to=${encodeURIComponent(RETURN_LINK)}`, {
        email,
        create_user: true,
        code_challenge: pair.challenge,
        code_challenge_method: "s256",
      });
    } catch (e) {
      this.cancel();
      throw e;
    }
    onSent();
    return this.exchange(await code, pair.verifier);
  }

  async verifyEmailCode(email: string, code: string): Promise<Session> {
    const epoch = this.epoch;
    const res = await this.post("/auth/v1/verify", { type: "email", email, token: code });
    return this.keep(res, epoch);
  }

  cancel(): void {
    const wait = this.wait;
    this.wait = null;
    wait?.stop();
    wait?.reject(new Error("cancelled"));
  }

  // The stored token goes first: if it cannot be deleted the student stays signed in, so that the
  // next start never signs them in again on their own.
  async signOut(): Promise<void> {
    try {
      await this.deps.secureStore.delete(REFRESH_KEY);
    } catch {
      throw new Error(signOutFailedText);
    }
    this.epoch++;
    const access = this.access;
    this.access = null;
    this.cancel();
    if (access) await this.logout(access.token);
  }

  onRevoked(handler: () => void): () => void {
    this.revoked.add(handler);
    return () => this.revoked.delete(handler);
  }

  private refresh(): Promise<Session> {
    if (this.refreshing && this.refreshing.epoch === this.epoch) return this.refreshing.promise;
    const epoch = this.epoch;
    const promise = this.refreshAt(epoch);
    const entry = { epoch, promise };
    this.refreshing = entry;
    const clear = () => {
      if (this.refreshing === entry) this.refreshing = null;
    };
    promise.then(clear, clear);
    return promise;
  }

  private async refreshAt(epoch: number): Promise<Session> {
    const stored = await this.deps.secureStore.get(REFRESH_KEY);
    if (!stored) throw new SignedOutError("signed out");
    let res: Response;
    try {
      res = await this.post("/auth/v1/token?grant_type=refresh_token", { refresh_token: stored });
    } catch (e) {
      if (e instanceof SignedOutError && epoch === this.epoch) await this.forgetRefused();
      throw e;
    }
    return this.keep(res, epoch);
  }

  // The service no longer takes the stored session: forget it and tell whoever shows the student.
  private async forgetRefused(): Promise<void> {
    this.access = null;
    await this.deps.secureStore.delete(REFRESH_KEY).catch(() => undefined);
    for (const handler of [...this.revoked]) handler();
  }

  private async exchange(authCode: string, verifier: string): Promise<Session> {
    const epoch = this.epoch;
    const res = await this.post("/auth/v1/token?grant_type=pkce", { auth_code: authCode, code_verifier: verifier });
    return this.keep(res, epoch);
  }

  private async keep(res: Response, epoch: number): Promise<Session> {
    const answer = tokenAnswer.parse(await res.json());
    if (epoch !== this.epoch) return this.throwAway(answer);
    try {
      await this.deps.secureStore.set(REFRESH_KEY, answer.refresh_token);
    } catch (e) {
      await this.logout(answer.access_token);
      throw e;
    }
    if (epoch !== this.epoch) {
      await this.deps.secureStore.delete(REFRESH_KEY).catch(() => undefined);
      return this.throwAway(answer);
    }
    const session = { userId: answer.user.id, email: answer.user.email };
    this.access = {
      token: answer.access_token,
      expiresAtMs: this.deps.clock.now() + answer.expires_in * 1000,
      session,
    };
    return session;
  }

  private async throwAway(answer: TokenAnswer): Promise<never> {
    await this.logout(answer.access_token);
    throw new SignedOutError("signed out");
  }

  private async logout(accessToken: string): Promise<void> {
    try {
      await this.post("/auth/v1/logout?scope=local", {}, accessToken);
    } catch {
      // The token dies with its lifetime anyway.
    }
  }

  private waitForReturn(): Promise<string> {
    const code = new Promise<string>((resolve, reject) => {
      const stop = this.deps.deepLinks.onOpen((link) => {
        if (!isReturnLink(link)) return;
        if (this.wait?.reject === reject) this.wait = null;
        stop();
        const params = returnParams(link);
        const value = params.get("code");
        if (value) resolve(value);
        else reject(new SignedOutError(params.get("error_description") || "sign-in refused"));
      });
      this.wait = { stop, reject };
    });
    // The caller may be gone (cancelled) by the time the wait fails.
    code.catch(() => undefined);
    return code;
  }

  private async post(pathAndQuery: string, body: unknown, bearer?: string): Promise<Response> {
    const headers: Record<string, string> = {
      apikey: this.deps.publishableKey,
      "content-type": "application/json",
    };
    if (bearer) headers.authorization = `Bearer ${bearer}`;
    const res = await this.fetch(this.base + pathAndQuery, {
      method: "POST",
      headers,
      body: JSON.stringify(body),
      redirect: "error",
    });
    const path = pathAndQuery.split("?")[0]!;
    if (res.status === 408 || res.status === 429) throw new Error(`${path} answered ${res.status}`);
    if (res.status >= 400 && res.status <= 499) throw new SignedOutError(path);
    if (!res.ok) throw new Error(`${path} answered ${res.status}`);
    return res;
  }
}

// Without a sign-in service: one fixed student, always signed in.
export class DevAuth implements Auth {
  readonly required = false;
  private readonly session: Session = { userId: "phase-0-student", email: null };
  providers = async () => ({ google: false });
  restore = async () => this.session;
  signInWithGoogle = async () => this.session;
  signInWithEmail = async (_email: string, onSent: () => void) => {
    onSent();
    return this.session;
  };
  verifyEmailCode = async () => this.session;
  cancel(): void {}
  token = async () => `dev:${this.session.userId}`;
  signOut = async () => undefined;
  onRevoked(): () => void {
    return () => undefined;
  }
}
