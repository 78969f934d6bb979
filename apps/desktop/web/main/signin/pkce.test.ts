import { describe, expect, it } from "vitest";
import { base64url, challengeOf, pkcePair } from "./pkce";

describe("PKCE", () => {
  it("derives the S256 challenge of the verifier's text", async () => {
    // The published example pair of the PKCE standard.
    expect(await challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
  });

  it("makes a fresh 43-character verifier each time", async () => {
    const [a, b] = await Promise.all([pkcePair(), pkcePair()]);
    for (const pair of [a, b]) {
      expect(pair.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(pair.challenge).toBe(await challengeOf(pair.verifier));
    }
    expect(a.verifier).not.toBe(b.verifier);
  });

  it("writes base64url without padding", () => {
    expect(base64url(new Uint8Array([0xfb, 0xff, 0xbf]))).toBe("-_-_");
    expect(base64url(new Uint8Array([0xff]))).toBe("_w");
  });
});
