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
    ["no token", 401, undefined],
    ["a made-up token", 401, "Bearer made-up"],
    ["the development identity", 200, `Bearer ${devToken}`],
  ])("with %s answers %i", async (_, status, authorization) => {
    const answer = await fetch(`${service.url}/v1/home`, { headers: authorization ? { authorization } : {} });
    expect(answer.status).toBe(status);
    if (status === 401) expect(await answer.json()).toEqual({ error: "unauthorized" });
  });
});

describe("the stand-in's pages for the browser", () => {
  const rest = (path: string, init: RequestInit = {}) =>
    fetch(`${service.url}/v1/${path}`, { ...init, headers: { authorization: `Bearer ${devToken}`, "content-type": "application/json" } });

  it("serves the terms and the privacy policy", async () => {
    for (const path of ["terms", "privacy"]) {
      const page = await fetch(`${service.url}/${path}`);
      expect([page.status, page.headers.get("content-type")]).toEqual([200, "text/html; charset=utf-8"]);
    }
  });

  it("plays the extension's pairing: Allow pairs a school, sends the browser to the done link, and its courses import", async () => {
    service.rest.reset();
    const { url } = (await (await rest("lms/pairing", { method: "POST" })).json()) as { url: string };
    expect(url).toMatch(new RegExp(`^${service.url}/pair/[0-9a-f-]{36}$`));
    expect((await fetch(url)).status).toBe(200);
    const allowed = await fetch(url, { method: "POST", redirect: "manual" });
    expect([allowed.status, allowed.headers.get("location")]).toEqual([303, "velmora://canvas/done"]);
    expect((await fetch(url, { method: "POST" })).status).toBe(404);
    const status = (await (await rest("lms")).json()) as { paired: boolean; courses: { lms_id: string; class_id: string | null }[] };
    expect([status.paired, status.courses.length]).toEqual([true, 3]);
    const imported = await rest("lms/import", { method: "POST", body: JSON.stringify({ courses: [{ lms_id: "c-201", name: "Linear Algebra", venue: "room" }] }) });
    expect(((await imported.json()) as { classes: { name: string }[] }).classes.map((c) => c.name)).toEqual(["Linear Algebra"]);
    const after = (await (await rest("lms")).json()) as typeof status;
    expect(after.courses.find((c) => c.lms_id === "c-201")?.class_id).toMatch(/^class-/);
  });
});
