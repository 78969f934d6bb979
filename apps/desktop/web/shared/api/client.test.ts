import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { segments } from "../../tests/support/standin/fixtures";
import { startStandIn, devToken, type StandIn } from "../../tests/support/standin/server";
import { ApiClient } from "./client";
import { ApiError, RecordError, SignInError } from "./errors";
import type { Schedule } from "./records";

let service: StandIn;
let api: ApiClient;

beforeAll(async () => {
  service = await startStandIn();
});
afterAll(() => service.close());
beforeEach(() => {
  service.rest.reset();
  service.clearFaults();
  service.log.length = 0;
  api = new ApiClient({ baseUrl: `${service.url}/`, getToken: async () => devToken });
});

const odd = "a/b ?#c";
const oddPath = "a%2Fb%20%3F%23c";
const schedule: Schedule = {
  days: ["tue"], start: "14:00", end: "15:30", time_zone: "America/New_York", semester_start: null, semester_end: null,
};

describe("REST requests", () => {
  // Each call as it reaches the service: method, encoded target, and whether it carries a body.
  it.each<[string, (a: ApiClient) => Promise<unknown>, string, string, unknown]>([
    ["getHome", (a) => a.getHome(), "GET", "/v1/home", undefined],
    ["setFollowupCompleted", (a) => a.setFollowupCompleted(odd, 3, { completed: true, text: "Read 4.2", anchor_ms: 5 }),
      "PUT", `/v1/lectures/${oddPath}/followups/3`, { completed: true, text: "Read 4.2", anchor_ms: 5 }],
    ["startLecture", (a) => a.startLecture({ class_id: "class-linear-algebra", venue: "room", time_zone: "Europe/Berlin" }),
      "POST", "/v1/lectures", { class_id: "class-linear-algebra", venue: "room", time_zone: "Europe/Berlin" }],
    ["getLecture", (a) => a.getLecture(odd), "GET", `/v1/lectures/${oddPath}`, undefined],
    ["writeNotes", (a) => a.writeNotes(odd), "POST", `/v1/lectures/${oddPath}/notes`, undefined],
    ["listChats", (a) => a.listChats(odd), "GET", `/v1/lectures/${oddPath}/chats`, undefined],
    ["getChat", (a) => a.getChat(odd), "GET", `/v1/chats/${oddPath}`, undefined],
    ["getName", (a) => a.getName(), "GET", "/v1/me/name", undefined],
    ["putName", (a) => a.putName({ first: " Ada ", nickname: null, last: null, variants: ["Ada"] }),
      "PUT", "/v1/me/name", { first: "Ada", nickname: null, last: null, variants: ["Ada"] }],
    ["getPreferences", (a) => a.getPreferences(), "GET", "/v1/me/preferences", undefined],
    ["putPreferences", (a) => a.putPreferences({ sensitivity: "name" }), "PUT", "/v1/me/preferences", { sensitivity: "name" }],
    ["listClasses", (a) => a.listClasses(), "GET", "/v1/classes", undefined],
    ["addClass", (a) => a.addClass({ name: "Optics", venue: "video-call", schedule }), "POST", "/v1/classes",
      { name: "Optics", venue: "video-call", schedule }],
    ["putClassSchedule", (a) => a.putClassSchedule(odd, null), "PUT", `/v1/classes/${oddPath}/schedule`, { schedule: null }],
    ["putClassMode", (a) => a.putClassMode(odd, "discussion"), "PUT", `/v1/classes/${oddPath}/mode`, { mode: "discussion" }],
    ["putClassTone", (a) => a.putClassTone(odd, "formal"), "PUT", `/v1/classes/${oddPath}/tone`, { tone: "formal" }],
    ["putClassName", (a) => a.putClassName(odd, "Optics"), "PUT", `/v1/classes/${oddPath}/name`, { name: "Optics" }],
    ["putClassLook", (a) => a.putClassLook(odd, "teal", "physics"), "PUT", `/v1/classes/${oddPath}/look`,
      { color: "teal", symbol: "physics" }],
    ["deleteClass", (a) => a.deleteClass(odd), "DELETE", `/v1/classes/${oddPath}`, undefined],
    ["listClassLectures", (a) => a.listClassLectures(odd), "GET", `/v1/classes/${oddPath}/lectures`, undefined],
    ["searchClass", (a) => a.searchClass(odd, "eigen & co/#1"), "GET",
      `/v1/classes/${oddPath}/search?q=eigen%20%26%20co%2F%231`, undefined],
    ["getClassSlides", (a) => a.getClassSlides(odd), "GET", `/v1/classes/${oddPath}/slides`, undefined],
    ["pickLectureSlides", (a) => a.pickLectureSlides(odd, []), "PUT", `/v1/lectures/${oddPath}/slides`, { deck_ids: [] }],
    ["getLectureSlides", (a) => a.getLectureSlides(odd), "GET", `/v1/lectures/${oddPath}/slides`, undefined],
    ["addMaterial", (a) => a.addMaterial({ class_id: "class-linear-algebra", title: "Week 1", kind: "pdf", url: null,
      pages: [{ n: 1, title: null, text: "Vectors", notes: null }] }), "POST", "/v1/materials",
      { class_id: "class-linear-algebra", title: "Week 1", kind: "pdf", url: null, pages: [{ n: 1, title: null, text: "Vectors", notes: null }] }],
    ["deleteAccount", (a) => a.deleteAccount(), "DELETE", "/v1/account", undefined],
    ["exportAccount", (a) => a.exportAccount(), "POST", "/v1/account/export", undefined],
    ["getTerms", (a) => a.getTerms(), "GET", "/v1/account/terms", undefined],
    ["agreeToTerms", (a) => a.agreeToTerms({ version: "2026-10-12", age_at_least: 13 }), "POST", "/v1/account/terms",
      { version: "2026-10-12", age_at_least: 13 }],
    ["getLms", (a) => a.getLms(), "GET", "/v1/lms", undefined],
    ["pairLms", (a) => a.pairLms(), "POST", "/v1/lms/pairing", undefined],
    ["importLms", (a) => a.importLms({ courses: [{ lms_id: "c1", name: "Optics" }] }), "POST", "/v1/lms/import",
      { courses: [{ lms_id: "c1", name: "Optics" }] }],
    ["updateLms", (a) => a.updateLms(), "POST", "/v1/lms/update", undefined],
    ["disconnectLms", (a) => a.disconnectLms(), "DELETE", "/v1/lms", undefined],
    ["listConnectedApps", (a) => a.listConnectedApps(), "GET", "/v1/connections", undefined],
    ["removeConnectedApp", (a) => a.removeConnectedApp("claude.ai"), "DELETE", "/v1/connections/claude.ai", undefined],
    ["sendUsage", (a) => a.sendUsage({ app_version: "0.1.33", os: "windows",
      events: [{ event: "app_foreground", ms: 1000, at: "2026-12-16T09:00:00.000Z" }] }), "POST", "/v1/usage",
      { app_version: "0.1.33", os: "windows", events: [{ event: "app_foreground", ms: 1000, at: "2026-12-16T09:00:00.000Z" }] }],
    ["chat", (a) => a.chat({ lecture_id: "lecture-eigenvalues", chat_id: "chat-1", message: "Why?", history: [] }, () => undefined),
      "POST", "/v1/chat", { lecture_id: "lecture-eigenvalues", chat_id: "chat-1", message: "Why?", history: [] }],
  ])("%s", async (_, call, method, target, body) => {
    await call(api).catch(() => undefined);
    expect(service.log).toHaveLength(1);
    const [sent] = service.log;
    expect(sent).toMatchObject({ method, target });
    expect(sent!.headers.authorization).toBe(`Bearer ${devToken}`);
    if (body === undefined) {
      expect(sent!.headers["content-type"]).toBeUndefined();
      expect(sent!.body).toBe("");
    } else {
      expect(sent!.headers["content-type"]).toBe("application/json");
      expect(JSON.parse(sent!.body)).toEqual(body);
    }
  });

  it("hands on checked answers of the service", async () => {
    const home = await api.getHome();
    expect(home.latest?.id).toBe("lecture-eigenvalues");
    const lecture = await api.getLecture("lecture-eigenvalues");
    expect(lecture.segments).toHaveLength(segments().length);
    const made = await api.addClass({ name: "  Optics ", venue: "room" });
    expect(made).toMatchObject({ name: "Optics", schedule: null, color: "blue" });
    await expect(api.deleteClass(made.id)).resolves.toBeUndefined();
    const events: string[] = [];
    await api.chat({ lecture_id: "lecture-eigenvalues", chat_id: "c", message: "Hi", history: [] }, (e) => events.push(e.type));
    expect(events.at(-1)).toBe("done");
  });

  it("refuses ids that would name another path, and malformed bodies, before sending anything", async () => {
    for (const id of [".", "..", ""]) await expect(api.getLecture(id)).rejects.toThrow(RangeError);
    await expect(api.setFollowupCompleted("l", -1, { completed: true, text: "", anchor_ms: 0 })).rejects.toThrow(RangeError);
    await expect(api.setFollowupCompleted("l", 0, { completed: true, text: "x".repeat(4001), anchor_ms: 0 }))
      .rejects.toThrow(RecordError);
    await expect(api.startLecture({ class_id: "c", venue: "room", time_zone: "+01:00" })).rejects.toThrow(RecordError);
    await expect(api.startLecture({ class_id: "c", venue: "room", slides: Array(9).fill("d") })).rejects.toThrow(RecordError);
    expect(service.log).toEqual([]);
  });
});

describe("REST failures", () => {
  it.each<[string, { status: number; body?: string; type?: string }, string | null]>([
    ["a text code", { status: 409, body: '{"error":"recording"}' }, "recording"],
    ["a numeric code", { status: 400, body: '{"error":5}' }, null],
    ["an HTML error page", { status: 502, body: "<html><body>Bad gateway</body></html>", type: "text/html" }, null],
    ["an empty body", { status: 500 }, null],
    ["a JSON array", { status: 422, body: '["error"]' }, null],
  ])("%s gives its code", async (_, fault, code) => {
    service.fault({ path: "/v1/classes/c1" }, fault);
    const failure = await api.deleteClass("c1").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: fault.status, path: "/classes/c1", code, message: `/classes/c1 answered ${fault.status}` });
  });

  it("keeps the query in the failed path", async () => {
    service.fault({ path: "/v1/classes/c1/search" }, { status: 404, body: '{"error":"no_class"}' });
    await expect(api.searchClass("c1", "a b")).rejects.toMatchObject({ path: "/classes/c1/search?q=a%20b", code: "no_class" });
  });

  it("never follows a redirect, so the token stays with the configured base", async () => {
    service.fault({ path: "/v1/home" }, { status: 307, headers: { location: `${service.url}/elsewhere` } } as never);
    await expect(api.getHome()).rejects.toThrow(TypeError);
    expect(service.log.map((r) => r.target)).toEqual(["/v1/home"]);
  });

  it("fails an answer that does not fit its record", async () => {
    service.fault({ path: "/v1/me/name" }, { status: 200, body: '{"name":{"first":"","nickname":null,"last":null,"variants":["A"]}}' });
    await expect(api.getName()).rejects.toThrow(RecordError);
    service.fault({ path: "/v1/me/name" }, { status: 200, body: "<html>" });
    await expect(api.getName()).rejects.toThrow("not JSON");
  });

  it("turns a token failure into SignInError, but lets a network failure through", async () => {
    const signedOut = new Error("signed out");
    const noToken = new ApiClient({ baseUrl: service.url, getToken: () => Promise.reject(signedOut) });
    await expect(noToken.getHome()).rejects.toMatchObject({ name: "SignInError", message: "no token for the request", reason: signedOut });
    await expect(noToken.getHome()).rejects.toBeInstanceOf(SignInError);
    const offline = new TypeError("fetch failed");
    const network = new ApiClient({ baseUrl: service.url, getToken: () => Promise.reject(offline) });
    await expect(network.getHome()).rejects.toBe(offline);
    expect(service.log).toEqual([]);
  });

  it("asks for the token at every call, sends it as the bearer, and reads a refusal as its status and code", async () => {
    let asked = 0;
    const client = new ApiClient({ baseUrl: service.url, getToken: async () => (asked++, devToken) });
    await client.getHome();
    await client.getName();
    expect(asked).toBe(2);
    expect(service.log.map((r) => r.headers.authorization)).toEqual([`Bearer ${devToken}`, `Bearer ${devToken}`]);
    service.fault({ path: "/v1/home" }, { status: 401, body: JSON.stringify({ error: "unauthorized" }) });
    await expect(client.getHome()).rejects.toMatchObject({ status: 401, code: "unauthorized" });
  });
});
