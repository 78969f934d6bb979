import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandIn, type LoggedRequest, type StandIn } from "../../tests/support/standin/server";
import { AuthClient, REFRESH_KEY, isReturnLink, signOutFailedText } from "./client";
import { SignedOutError } from "./errors";
import { DeepLinks, FakeClockLite, MemoryStore } from "./testing";

// Real loopback sockets on a shared machine.
vi.setConfig({ testTimeout: 30_000 });

let service: StandIn;
let store: MemoryStore;
let links: DeepLinks;
let clock: FakeClockLite;
let opened: string[];
let network: boolean;

function client(): AuthClient {
  return new AuthClient({
    baseUrl: `${service.url}/`,
    publishableKey: "test-key",
    secureStore: store,
    deepLinks: links,
    links: { open: async (url) => void opened.push(url) },
    clock,
    fetch: (input, init) => (network ? fetch(input, init) : Promise.reject(new TypeError("fetch failed"))),
  });
}

// The stand-in's log of the calls to one path, and of the token calls of one grant.
const calls = (path: string) => service.log.filter((r) => r.target.split("?")[0] === path);
const grants = (grant: string) => calls("/auth/v1/token").filter((r) => query(r).get("grant_type") === grant).length;
const query = (r: LoggedRequest) => new URL(r.target, service.url).searchParams;
const refreshes = { method: "POST", path: /^\/auth\/v1\/token\?grant_type=refresh_token$/ };

const until = async (check: () => boolean) => {
  for (let i = 0; i < 3000 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
};

// The system browser: follows the address the program opened to where the service sends it back.
async function browse(url: string): Promise<string> {
  const res = await fetch(url, { redirect: "manual" });
  expect([302, 303]).toContain(res.status);
  return res.headers.get("location") ?? "";
}

async function signedIn(auth: AuthClient, email = "ana@school.test") {
  const before = service.outbox.length;
  auth.signInWithEmail(email, () => undefined).catch(() => undefined);
  await until(() => service.outbox.length > before);
  const mail = service.outbox.at(-1)!;
  const session = await auth.verifyEmailCode(email, mail.code);
  auth.cancel();
  return session;
}


beforeEach(async () => {
  service = await startStandIn({ publishableKey: "test-key", google: true, expiresInS: 120 });
  store = new MemoryStore();
  links = new DeepLinks();
  clock = new FakeClockLite(1_000_000);
  opened = [];
  network = true;
});

afterEach(() => service.close());

describe("the e-mail code", () => {
  it("signs in with the right code and keeps the refresh token", async () => {
    const auth = client();
    let sent = 0;
    const pending = auth.signInWithEmail("ana@school.test", () => sent++);
    await until(() => sent === 1);
    const otp = calls("/auth/v1/otp")[0]!;
    expect(query(otp).get("redirect_to")).toBe("velmora://auth/callback");
    expect(otp.headers.apikey).toBe("test-key");
    expect(otp.headers.authorization).toBeUndefined();
    expect(JSON.parse(otp.body)).toMatchObject({ email: "ana@school.test", create_user: true, code_challenge_method: "s256" });
    const session = await auth.verifyEmailCode("ana@school.test", service.outbox[0]!.code);
    expect(session).toEqual({ userId: "user-1", email: "ana@school.test" });
    expect(store.values.get(REFRESH_KEY)).toMatch(/^refresh_/);
    auth.cancel();
    await expect(pending).rejects.toThrow("cancelled");
    expect(links.listening).toBe(0);
    expect(service.auth.userOf(await auth.token())).toMatchObject({ email: "ana@school.test" });
  });

  it.each([
    ["a wrong code", { codeTtlMs: 600_000 }, "000000x"],
    ["an expired code", { codeTtlMs: -1 }, null],
  ])("refuses %s", async (_name, options, code) => {
    service.auth.codeTtlMs = options.codeTtlMs;
    const auth = client();
    await auth.signInWithEmail("ana@school.test", () => auth.cancel()).catch(() => undefined);
    expect(service.outbox).toHaveLength(1);
    const right = service.outbox[0]!.code;
    await expect(auth.verifyEmailCode("ana@school.test", code ?? right)).rejects.toBeInstanceOf(SignedOutError);
    expect(store.values.has(REFRESH_KEY)).toBe(false);
  });

  it("uses a code once", async () => {
    const auth = client();
    await signedIn(auth);
    const code = service.outbox[0]!.code;
    await expect(auth.verifyEmailCode("ana@school.test", code)).rejects.toBeInstanceOf(SignedOutError);
  });

  it("signs in through the e-mail's link by the PKCE exchange", async () => {
    const auth = client();
    const pending = auth.signInWithEmail("ana@school.test", () => undefined);
    await until(() => service.outbox.length === 1);
    links.emit(await browse(service.outbox[0]!.link));
    expect(await pending).toMatchObject({ email: "ana@school.test" });
    expect(grants("pkce")).toBe(1);
  });
});

describe("the browser sign-in", () => {
  it("opens the authorize address and finishes with the code of the return link", async () => {
    const auth = client();
    const pending = auth.signInWithGoogle();
    await until(() => opened.length === 1);
    const url = new URL(opened[0]!);
    expect(url.pathname).toBe("/auth/v1/authorize");
    expect(Object.fromEntries(url.searchParams)).toMatchObject({
      provider: "google",
      redirect_to: "velmora://auth/callback",
      code_challenge_method: "s256",
    });
    const back = await browse(opened[0]!);
    links.emit(back.replace("callback", "callbackX"));
    links.emit("velmora://canvas/done");
    links.emit(back);
    expect(await pending).toMatchObject({ email: "student@gmail.test" });
    const exchange = calls("/auth/v1/token").find((r) => query(r).get("grant_type") === "pkce")!;
    expect(JSON.parse(exchange.body)).toMatchObject({ code_verifier: expect.stringMatching(/^[\w-]{43}$/) });
  });

  it("ends the wait with the error the service sent back", async () => {
    service.auth.authorizeError = "Access denied by the student";
    const auth = client();
    const pending = auth.signInWithGoogle();
    await until(() => opened.length === 1);
    links.emit(await browse(opened[0]!));
    await expect(pending).rejects.toThrow(new SignedOutError("Access denied by the student"));
  });

  it("refuses a code exchanged with another verifier", async () => {
    const auth = client();
    const first = auth.signInWithGoogle();
    await until(() => opened.length === 1);
    const back = await browse(opened[0]!);
    // A second sign-in makes a new pair; the first return link no longer fits it.
    const second = auth.signInWithGoogle();
    await expect(first).rejects.toThrow("cancelled");
    await until(() => opened.length === 2);
    links.emit(back);
    await expect(second).rejects.toBeInstanceOf(SignedOutError);
  });

  it.each([
    ["velmora://auth/callback", true],
    ["velmora://auth/callback?code=1", true],
    ["velmora://auth/callback#code=1", true],
    ["velmora://auth/callback/", true],
    ["velmora://auth/callbackX?code=1", false],
    ["velmora://auth/call", false],
    ["https://velmora.test/auth/callback", false],
  ])("takes %s as the return link: %s", (link, yes) => {
    expect(isReturnLink(link)).toBe(yes);
  });
});

describe("keeping the session", () => {
  it("restores from the stored token, rotating it, and refuses a used one", async () => {
    await signedIn(client());
    const first = store.values.get(REFRESH_KEY)!;
    expect(await client().restore()).toMatchObject({ email: "ana@school.test" });
    const second = store.values.get(REFRESH_KEY)!;
    expect(second).not.toBe(first);
    store.values.set(REFRESH_KEY, first);
    expect(await client().restore()).toBeNull();
    expect(store.values.has(REFRESH_KEY)).toBe(false);
    expect(await client().restore()).toBeNull();
  });

  it.each([
    [59_000, 1],
    [60_000, 1],
    [61_000, 0],
  ])("with %i ms left on the access token makes %i refreshes", async (left, refreshes) => {
    const auth = client();
    await signedIn(auth);
    clock.time += 120_000 - left;
    await auth.token();
    expect(grants("refresh_token")).toBe(refreshes);
  });

  it("shares one refresh among concurrent token calls", async () => {
    const auth = client();
    await signedIn(auth);
    clock.time += 100_000;
    const tokens = await Promise.all([auth.token(), auth.token(), auth.token()]);
    expect(new Set(tokens).size).toBe(1);
    expect(grants("refresh_token")).toBe(1);
    await auth.token();
    expect(grants("refresh_token")).toBe(1);
  });

  it.each([
    ["408", 408, "offline"],
    ["429", 429, "offline"],
    ["500", 500, "offline"],
    ["a network failure", 0, "offline"],
    ["400", 400, "signed out"],
    ["401", 401, "signed out"],
    ["403", 403, "signed out"],
  ])("a refresh answered %s at start means %s", async (_name, status, outcome) => {
    await signedIn(client());
    const kept = store.values.get(REFRESH_KEY);
    if (status) service.fault(refreshes, { status });
    else network = false;
    const restored = client().restore();
    if (outcome === "offline") {
      await expect(restored).rejects.not.toBeInstanceOf(SignedOutError);
      expect(store.values.get(REFRESH_KEY)).toBe(kept);
    } else {
      expect(await restored).toBeNull();
      expect(store.values.has(REFRESH_KEY)).toBe(false);
    }
  });

  it("tells the page when the service refuses the session while it works", async () => {
    const auth = client();
    let revoked = 0;
    auth.onRevoked(() => revoked++);
    await signedIn(auth);
    service.auth.revokeAll();
    clock.time += 100_000;
    await expect(auth.token()).rejects.toBeInstanceOf(SignedOutError);
    expect(revoked).toBe(1);
    expect(store.values.has(REFRESH_KEY)).toBe(false);
  });
});

describe("signing out", () => {
  it("forgets the tokens and revokes the access token at the service", async () => {
    const auth = client();
    await signedIn(auth);
    const access = await auth.token();
    await auth.signOut();
    expect(service.auth.revoked).toEqual([access]);
    expect(store.values.has(REFRESH_KEY)).toBe(false);
    await expect(auth.token()).rejects.toThrow(new SignedOutError("signed out"));
  });

  it("fails and keeps the student signed in when the stored token cannot be deleted", async () => {
    const auth = client();
    await signedIn(auth);
    store.failDelete = true;
    await expect(auth.signOut()).rejects.toThrow(signOutFailedText);
    expect(store.values.has(REFRESH_KEY)).toBe(true);
    expect(service.auth.userOf(await auth.token())).not.toBeNull();
    expect(service.auth.revoked).toEqual([]);
  });

  it("revokes the answer of a refresh that was in flight and keeps none of it", async () => {
    const auth = client();
    await signedIn(auth);
    service.fault(refreshes, { lateMs: 100 });
    clock.time += 100_000;
    // Caught at once: its failure may come before the test looks at it.
    const refreshing = auth.token().catch((e: unknown) => e);
    await until(() => grants("refresh_token") === 1);
    await auth.signOut();
    expect(await refreshing).toEqual(new SignedOutError("signed out"));
    expect(store.values.has(REFRESH_KEY)).toBe(false);
    // The sign-out and then the late answer's own access token.
    const logouts = calls("/auth/v1/logout");
    expect(logouts.map((r) => r.headers.authorization)).toEqual([
      expect.stringMatching(/^Bearer access_/),
      expect.stringMatching(/^Bearer access_/),
    ]);
    expect(new Set(logouts.map((r) => r.headers.authorization)).size).toBe(2);
  });

  it("never fails a newer sign-in's call with an older refresh", async () => {
    const auth = client();
    await signedIn(auth);
    service.fault(refreshes, { lateMs: 150 });
    clock.time += 100_000;
    const old = auth.token().catch((e: unknown) => e);
    await until(() => grants("refresh_token") === 1);
    await auth.signOut();
    await signedIn(auth, "ben@school.test");
    clock.time += 100_000;
    const fresh = await auth.token();
    expect(service.auth.userOf(fresh)).toMatchObject({ email: "ben@school.test" });
    expect(await old).toBeInstanceOf(SignedOutError);
    expect(store.values.get(REFRESH_KEY)).toMatch(/^refresh_/);
    expect(await client().restore()).toMatchObject({ email: "ben@school.test" });
  });
});
