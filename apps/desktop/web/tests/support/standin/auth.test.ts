import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { devToken, startStandIn, type StandIn } from "./server";

// The stand-in's own gate: its REST API answers only a signed-in session's token (or the
// development identity's).

let service: StandIn;
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(() => service.close());

describe("the stand-in's REST API", () => {
  it.each([
    ["no token", undefined, 401],
    ["a made-up token", "Bearer made-up", 401],
    ["the development identity", `Bearer ${devToken}`, 200],
  ])("with %s answers %i", async (_, authorization, status) => {
    const answer = await fetch(`${service.url}/v1/home`, { headers: authorization ? { authorization } : {} });
    expect(answer.status).toBe(status);
    if (status === 401) expect(await answer.json()).toEqual({ error: "unauthorized" });
  });
});
