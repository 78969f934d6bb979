import { describe, expect, it, vi } from "vitest";
import { ApiError, SignInError } from "../../shared/api";
import type { Auth, Session } from "./client";
import { SignedOutError } from "./errors";
import { Identity, type IdentityApi } from "./identity";

const ana: Session = { userId: "u1", email: "ana@school.test" };

function fakeAuth(restore: () => Promise<Session | null>, required = true): Auth & { revoke(): void; signOut: ReturnType<typeof vi.fn> } {
  let revoked: (() => void) | undefined;
  return {
    required,
    providers: async () => ({ google: false }),
    restore,
    signInWithGoogle: async () => ana,
    signInWithEmail: async () => ana,
    verifyEmailCode: async () => ana,
    cancel: () => undefined,
    token: async () => "t",
    signOut: vi.fn(async () => undefined),
    onRevoked: (h) => ((revoked = h), () => undefined),
    revoke: () => revoked?.(),
  };
}

const named = { name: { first: "Ana", nickname: null } };
const nick = { name: { first: "Anastasia", nickname: "Ana" } };
const agreed = { current: "2026-10-12", agreed: { version: "2026-10-12" } };

function api(patch: Partial<IdentityApi> = {}): IdentityApi {
  return { getName: async () => named, getTerms: async () => agreed, agreeToTerms: async () => agreed, ...patch };
}

const apiError = (status: number) => new ApiError(status, "/me/name", null);

const offline = () => Promise.reject(new TypeError("fetch failed"));

describe("identity phases at start", () => {
  it.each([
    ["no stored session", () => Promise.resolve(null), api(), "signin", false],
    ["service unreachable", offline, api(), "ready", true],
    ["named, terms agreed", () => Promise.resolve(ana), api(), "ready", false],
    ["nickname shown", () => Promise.resolve(ana), api({ getName: async () => nick }), "ready", false],
    ["no name yet", () => Promise.resolve(ana), api({ getName: async () => ({ name: null }) }), "setup", false],
    ["terms never agreed", () => Promise.resolve(ana), api({ getTerms: async () => ({ current: "2026-10-12", agreed: null }) }), "terms", false],
    ["newer terms", () => Promise.resolve(ana), api({ getTerms: async () => ({ current: "2027-01-01", agreed: { version: "2026-10-12" } }) }), "terms", false],
    ["terms unreadable", () => Promise.resolve(ana), api({ getTerms: () => Promise.reject(apiError(500)) }), "ready", false],
    ["profile 500", () => Promise.resolve(ana), api({ getName: () => Promise.reject(apiError(500)) }), "ready", true],
    ["profile 429", () => Promise.resolve(ana), api({ getName: () => Promise.reject(apiError(429)) }), "ready", true],
    ["profile 401", () => Promise.resolve(ana), api({ getName: () => Promise.reject(apiError(401)) }), "signin", false],
    ["token refused", () => Promise.resolve(ana), api({ getName: () => Promise.reject(new SignInError(new SignedOutError("signed out"))) }), "signin", false],
  ] as const)("%s → %s", async (_name, restore, services, phase, isOffline) => {
    const identity = new Identity({ auth: fakeAuth(restore), api: services });
    await identity.start();
    expect(identity.state).toMatchObject({ phase, offline: isOffline });
  });

  it("shows the nickname, else the first name", async () => {
    const identity = new Identity({ auth: fakeAuth(async () => ana), api: api({ getName: async () => nick }) });
    await identity.start();
    expect(identity.state).toMatchObject({ name: "Ana", email: "ana@school.test" });
  });

  it("starts known for the development identity and never restores", async () => {
    const auth = fakeAuth(() => Promise.reject(new Error("not called")), false);
    const identity = new Identity({ auth, api: api() });
    await identity.start();
    expect(identity.state.phase).toBe("ready");
  });
});

describe("identity over time", () => {
  it("comes back from offline on focus with the network back, and only while offline", async () => {
    let online = false;
    let comeBack = () => undefined as void;
    const restore = vi.fn(() => (online ? Promise.resolve(ana) : offline()));
    const identity = new Identity({ auth: fakeAuth(restore), api: api(), comeBack: (h) => ((comeBack = h), () => undefined) });
    await identity.start();
    expect(identity.state).toMatchObject({ phase: "ready", offline: true });
    comeBack();
    await identity.refresh();
    expect(identity.state.offline).toBe(true);
    online = true;
    comeBack();
    await identity.refresh();
    expect(identity.state).toMatchObject({ phase: "ready", offline: false, email: "ana@school.test" });
    comeBack();
    expect(restore).toHaveBeenCalledTimes(3);
  });

  it("stays ready when a later read finds the terms due", async () => {
    let terms = agreed as { current: string; agreed: { version: string } | null };
    const identity = new Identity({ auth: fakeAuth(async () => ana), api: api({ getTerms: async () => terms }) });
    await identity.start();
    terms = { current: "2027-01-01", agreed: null };
    await identity.refresh();
    expect(identity.state.phase).toBe("ready");
  });

  it("agrees to the service's current terms, and reads them again when that fails", async () => {
    const sent: unknown[] = [];
    let fail = true;
    let current = "2027-01-01";
    const services = api({
      getTerms: async () => ({ current, agreed: sent.length > 1 && !fail ? { version: current } : null }),
      agreeToTerms: async (a) => {
        sent.push(a);
        if (fail && sent.length > 1) throw apiError(409);
        return agreed;
      },
    });
    const identity = new Identity({ auth: fakeAuth(async () => null), api: services });
    await identity.start();
    await identity.signedIn(ana, { version: "2026-10-12", age_at_least: 13 });
    expect(identity.state.phase).toBe("terms");
    current = "2027-02-01";
    await expect(identity.agreeToTerms()).rejects.toThrow("answered 409");
    expect(identity.state.termsVersion).toBe("2027-02-01");
    fail = false;
    await identity.agreeToTerms();
    expect(sent).toEqual([
      { version: "2026-10-12", age_at_least: 13 },
      { version: "2027-01-01", age_at_least: 13 },
      { version: "2027-02-01", age_at_least: 13 },
    ]);
    expect(identity.state.phase).toBe("ready");
  });

  it("signs out to sign-in with a new account key; a load finishing afterwards does nothing", async () => {
    let release = () => undefined as void;
    const slow = api({ getName: () => new Promise((r) => (release = () => r(named))) });
    const identity = new Identity({ auth: fakeAuth(async () => ana), api: slow });
    const started = identity.start();
    await Promise.resolve();
    await identity.signOut();
    release();
    await started;
    expect(identity.state).toMatchObject({ phase: "signin", accountKey: 1, name: null, email: null });
  });

  it("stays signed in when the client cannot forget the session", async () => {
    const auth = fakeAuth(async () => ana);
    auth.signOut.mockRejectedValueOnce(new Error("Could not sign out. Try again."));
    const identity = new Identity({ auth, api: api() });
    await identity.start();
    await expect(identity.signOut()).rejects.toThrow("Could not sign out. Try again.");
    expect(identity.state).toMatchObject({ phase: "ready", accountKey: 0 });
  });

  it("returns to sign-in when the service refuses the session mid-use", async () => {
    const auth = fakeAuth(async () => ana);
    const identity = new Identity({ auth, api: api() });
    await identity.start();
    auth.revoke();
    await vi.waitFor(() => expect(identity.state.phase).toBe("signin"));
    expect(identity.state.accountKey).toBe(1);
  });
});
