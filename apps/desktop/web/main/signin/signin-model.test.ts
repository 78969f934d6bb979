import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startStandIn, type StandIn } from "../../tests/support/standin/server";
import { AuthClient, type Auth, type Session } from "./client";
import { DeepLinks, MemoryStore } from "./testing";
import { SignInModel, TEXTS, TermsModel } from "./signin-model";

const ana: Session = { userId: "u1", email: "ana@school.test" };

interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

// An Auth whose every sign-in waits until the test settles it.
function scripted() {
  const runs: { kind: string; done: Deferred<Session>; sent?: () => void }[] = [];
  const codes: Deferred<Session>[] = [];
  const auth: Auth = {
    required: true,
    providers: async () => ({ google: true }),
    restore: async () => null,
    signInWithGoogle: () => {
      const done = deferred<Session>();
      runs.push({ kind: "google", done });
      return done.promise;
    },
    signInWithEmail: (_email, onSent) => {
      const done = deferred<Session>();
      runs.push({ kind: "email", done, sent: onSent });
      return done.promise;
    },
    verifyEmailCode: () => {
      const done = deferred<Session>();
      codes.push(done);
      return done.promise;
    },
    cancel: vi.fn(),
    token: async () => "t",
    signOut: async () => undefined,
    onRevoked: () => () => undefined,
  };
  return { auth, runs, codes };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function model() {
  const s = scripted();
  const signedIn = vi.fn(async () => undefined);
  const m = new SignInModel(s.auth, { signedIn });
  return { ...s, m, signedIn, state: () => m.store.getState() };
}

describe("sign-in screen", () => {
  it.each([
    ["no address", "", true, TEXTS.typeEmail],
    ["a bad address", "ana@school", true, TEXTS.typeEmail],
    ["the box not ticked", " ana@school.test ", false, TEXTS.agreeFirst],
  ])("refuses to send with %s", (_name, email, agreed, status) => {
    const { m, runs, state } = model();
    m.editEmail(email);
    m.agree(agreed);
    m.sendEmail();
    expect(runs).toHaveLength(0);
    expect(state().status).toBe(status);
  });

  it("keeps the agreement reminder while typing and drops it on ticking", () => {
    const { m, state } = model();
    m.editEmail("ana@school.test");
    m.sendEmail();
    expect(state()).toMatchObject({ wanted: true, status: TEXTS.agreeFirst });
    m.editEmail("ana@school.tes");
    expect(state().status).toBe(TEXTS.agreeFirst);
    m.agree(true);
    expect(state()).toMatchObject({ wanted: false, status: null });
  });

  it("moves to the code stage once sent, and shows each failure of the run still current", async () => {
    const { m, runs, state } = model();
    m.editEmail("  ana@school.test ");
    m.agree(true);
    m.sendEmail();
    expect(state()).toMatchObject({ email: "ana@school.test", busy: "email", stage: "start" });
    runs[0]!.sent!();
    expect(state()).toMatchObject({ stage: "email", busy: null });
    m.resend();
    runs[1]!.sent!();
    expect(state().status).toBe(TEXTS.newCodeSent);
    runs[0]!.done.reject(new Error("cancelled"));
    await flush();
    expect(state().status).toBe(TEXTS.newCodeSent);
    runs[1]!.done.reject(new Error("network"));
    await flush();
    expect(state()).toMatchObject({ stage: "email", busy: null, status: TEXTS.resendFailed });
    m.cancel();
    m.sendEmail();
    runs[2]!.done.reject(new Error("network"));
    await flush();
    expect(state()).toMatchObject({ stage: "start", busy: null, status: TEXTS.sendFailed });
  });

  it.each([
    ["123 456", "123456", true],
    ["123-456", "123456", true],
    ["12a34", "1234", false],
    ["1234567", "123456", true],
  ])("takes the pasted code %s as %s and verifies at six digits", (typed, code, verifies) => {
    const { m, codes, state } = model();
    m.editCode(typed);
    expect(state().code).toBe(code);
    expect(codes).toHaveLength(verifies ? 1 : 0);
  });

  it("marks a wrong code and clears the field", async () => {
    const { m, codes, state } = model();
    m.editCode("111111");
    codes[0]!.reject(new Error("/auth/v1/verify"));
    await flush();
    expect(state()).toMatchObject({ wrong: true, code: "", busy: null, status: TEXTS.codeWrong });
    m.editCode("2");
    expect(state()).toMatchObject({ wrong: false, status: null });
  });

  it("signs in once when the code is typed and the e-mail's link arrives later", async () => {
    const { m, runs, codes, signedIn, auth } = model();
    m.editEmail("ana@school.test");
    m.agree(true);
    m.sendEmail();
    runs[0]!.sent!();
    m.editCode("123456");
    codes[0]!.resolve(ana);
    await flush();
    runs[0]!.done.resolve(ana);
    await flush();
    expect(signedIn).toHaveBeenCalledTimes(1);
    expect(auth.cancel).toHaveBeenCalled();
  });

  it("shows the Google failure only for the run still current", async () => {
    const { m, runs, state } = model();
    m.agree(true);
    m.google();
    expect(state()).toMatchObject({ stage: "browser", busy: "google" });
    runs[0]!.done.reject(new Error("Access denied"));
    await flush();
    expect(state()).toMatchObject({ stage: "start", busy: null, status: TEXTS.googleFailed });
  });

  it("lets a sign-in after a cancel complete", async () => {
    const { m, runs, signedIn, state } = model();
    m.agree(true);
    m.google();
    m.cancel();
    expect(state()).toMatchObject({ stage: "start", busy: null });
    runs[0]!.done.reject(new Error("cancelled"));
    await flush();
    expect(state().status).toBeNull();
    m.google();
    runs[1]!.done.resolve(ana);
    await flush();
    expect(signedIn).toHaveBeenCalledTimes(1);
  });

  it("keeps whether Google is offered across loads", async () => {
    const { m, state } = model();
    await m.load();
    m.editEmail("x");
    await m.load();
    expect(state()).toMatchObject({ google: true, email: "" });
  });
});

describe("terms screen", () => {
  it("needs the box, and shows the failure text", async () => {
    const agreeToTerms = vi.fn().mockRejectedValueOnce(new Error("409")).mockResolvedValueOnce(undefined);
    const terms = new TermsModel({ agreeToTerms });
    await terms.submit();
    expect(agreeToTerms).not.toHaveBeenCalled();
    terms.agree(true);
    await terms.submit();
    expect(terms.store.getState()).toMatchObject({ busy: false, status: "Could not save that. Check the connection and try again." });
    // The call went through but the screen stays (the terms moved meanwhile): it can be sent again.
    await terms.submit();
    expect(terms.store.getState()).toMatchObject({ busy: false, status: null });
    await terms.submit();
    expect(agreeToTerms).toHaveBeenCalledTimes(3);
  });
});

describe("sign-in screen against the stand-in", { timeout: 30_000 }, () => {
  let service: StandIn;
  beforeEach(async () => {
    service = await startStandIn({ publishableKey: "test-key", google: true });
  });
  afterEach(() => service.close());

  it("signs in with the code after using another email once", async () => {
    const auth = new AuthClient({
      baseUrl: service.url,
      publishableKey: "test-key",
      secureStore: new MemoryStore(),
      deepLinks: new DeepLinks(),
      links: { open: async () => undefined },
      clock: { now: () => Date.now() },
    });
    const signedIn = vi.fn(async () => undefined);
    const m = new SignInModel(auth, { signedIn });
    await m.load();
    m.editEmail("first@school.test");
    m.agree(true);
    m.sendEmail();
    await vi.waitFor(() => expect(m.store.getState().stage).toBe("email"), { timeout: 15_000 });
    m.cancel();
    m.editEmail("ana@school.test");
    m.sendEmail();
    await vi.waitFor(() => expect(m.store.getState().stage).toBe("email"), { timeout: 15_000 });
    m.editCode(service.outbox.at(-1)!.code);
    await vi.waitFor(() => expect(signedIn).toHaveBeenCalledTimes(1), { timeout: 15_000 });
    expect(signedIn.mock.calls[0]).toEqual([
      { userId: expect.any(String), email: "ana@school.test" },
      { version: "2026-10-12", age_at_least: 13 },
    ]);
  });
});
