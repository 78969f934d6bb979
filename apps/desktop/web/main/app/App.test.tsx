import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { FakeShell, ipcTransport } from "../../shared/platform";
import { TestHost } from "../../shared/platform/testing";
import { startStandIn, type StandIn } from "../../tests/support/standin/server";
import { ChatModel } from "../../shared/chat";
import { registerLive } from "../live/register";
import { registerReview } from "../review/register";
import { registerSettings } from "../settings/register";
import { App } from "./App";
import { slots } from "./slots";
import { startApp } from "./start";

// The main window in jsdom: the real sign-in client against the stand-in's sign-in routes, and a
// small REST service in memory behind the page's fetch.

const REST = "http://rest.test";

// Real sockets and timers on a shared machine: give each wait and each flow room.
configure({ asyncUtilTimeout: 15_000 });
const FLOW_MS = 60_000;

interface Rest {
  name: { first: string; nickname: string | null; last: string | null; variants: string[] } | null;
  classes: unknown[];
  calls: string[];
  usage: { events: Record<string, unknown>[] }[];
}

function restFetch(rest: Rest, real: typeof fetch): typeof fetch {
  return async (input, init) => {
    const url = String(input);
    if (!url.startsWith(REST)) return real(input, init);
    const path = url.slice(REST.length + 3);
    const method = init?.method ?? "GET";
    rest.calls.push(`${method} ${path}`);
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    const json = (value: unknown) => new Response(JSON.stringify(value), { status: 200, headers: { "content-type": "application/json" } });
    if (path === "/me/name" && method === "GET") return json({ name: rest.name });
    if (path === "/me/name" && method === "PUT") return json({ name: (rest.name = body) });
    if (path === "/account/terms") return json({ current: "2026-10-12", agreed: { version: "2026-10-12", accepted_at: "2026-03-01T10:00:00Z", age_at_least: 13 } });
    if (path === "/classes" && method === "GET") return json({ classes: rest.classes });
    if (path === "/classes" && method === "POST") {
      const made = { id: `c${rest.classes.length + 1}`, venue: "room", schedule: null, color: "blue", symbol: "math", mode: "lecture", tone: "natural", ...body };
      rest.classes.push(made);
      return json(made);
    }
    if (path === "/home") return json({ followups: [], followups_has_more: false, latest: null, latest_by_class: [] });
    if (path === "/lectures" && method === "POST") return json({ lecture_id: "L1", session_id: "S1", session_token: "T", role: "source" });
    if (path.endsWith("/lectures")) return json({ lectures: [] });
    if (path === "/lms") return json({ paired: false, lms: null, origin: null, last_sync_at: null, courses: [] });
    if (path === "/usage") {
      rest.usage.push(body);
      return json({ accepted: body.events.length, dropped: 0 });
    }
    return new Response("{}", { status: 404 });
  };
}

let service: StandIn;
let rest: Rest;
let shell: FakeShell;
const realFetch = globalThis.fetch;

beforeEach(async () => {
  service = await startStandIn({ publishableKey: "test-key" });
  rest = { name: null, classes: [], calls: [], usage: [] };
  shell = new FakeShell();
  globalThis.fetch = restFetch(rest, realFetch);
});

afterEach(async () => {
  globalThis.fetch = realFetch;
  await service.close();
});

function open(updates = false) {
  const ctx = startApp({
    settings: { apiBaseUrl: REST, authUrl: service.url, authPublishableKey: "test-key", crashReportDsn: null, updates },
    transport: ipcTransport(shell.window("main")),
    host: new TestHost(),
    zone: () => "Europe/Berlin",
  });
  registerLive(ctx, { apiBaseUrl: REST, installing: () => ctx.updates.state.installing });
  registerReview({ chat: () => new ChatModel(ctx.api) });
  render(<App ctx={ctx} />);
  return ctx;
}

async function signIn(ctx: ReturnType<typeof open>) {
  await userEvent.setup().type(await screen.findByLabelText("Email"), "ana@school.test");
  ctx.account().signIn.agree(true);
  ctx.account().signIn.sendEmail();
  await waitFor(() => expect(service.outbox).toHaveLength(1));
  await act(() => ctx.account().signIn.editCode(service.outbox[0]!.code));
}

// The settings sheet and its account chip hang into the window for one test.
function withSettings() {
  const kept = { ...slots };
  registerSettings();
  onTestFinished(() => {
    for (const k of Object.keys(slots) as (keyof typeof slots)[]) delete slots[k];
    Object.assign(slots, kept);
  });
}

const linearAlgebra = { id: "la", name: "Linear Algebra", venue: "video-call", schedule: null, color: "violet", symbol: "math", mode: "lecture", tone: "natural" };

describe("the main window", () => {
  it("takes a new student from the e-mail code through setup to their class", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    open();
    await user.type(await screen.findByLabelText("Email"), "ana@school.test");
    await user.click(screen.getByRole("button", { name: "Email me a code" }));
    expect(await screen.findByText("Tick the box to agree first.")).toBeTruthy();
    await user.click(screen.getByRole("checkbox"));
    await user.click(screen.getByRole("button", { name: "Email me a code" }));
    expect(await screen.findByText("Check your email.")).toBeTruthy();
    expect(screen.getByText(/Sent to ana@school.test/)).toBeTruthy();
    await user.type(screen.getByLabelText("Code"), service.outbox[0]!.code.replace(/(\d{3})/, "$1 "));

    expect(await screen.findByText(/Step 1 of 4/)).toBeTruthy();
    expect(shell.store.get("supabase.refresh")).toMatch(/^refresh_/);
    await user.type(screen.getByPlaceholderText("Your name"), "Ana");
    await user.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("Let it listen.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Not now" }));
    expect(await screen.findByText(/Step 3 of 4/)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Skip" }));
    expect(await screen.findByText("See you in class, Ana.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Go to my class" }));

    expect(await screen.findByRole("heading", { name: /^Good (morning|afternoon|evening), Ana$/ })).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "My class" })).toBeTruthy();
    expect(rest.calls.filter((c) => c === "POST /classes")).toHaveLength(1);
    expect(rest.calls).toContain("POST /account/terms");
  });

  it("opens a returning student's home from the kept session, and signs out to sign-in", { timeout: FLOW_MS }, async () => {
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra];
    await signIn(open());
    await screen.findByRole("heading", { name: "Linear Algebra" });
    cleanup();
    const before = shell.calls.length;

    open();
    expect(await screen.findByRole("heading", { name: "Linear Algebra" })).toBeTruthy();
    expect(shell.calls.slice(before).filter((c) => c.command === "main_show")).toHaveLength(1);
    await userEvent.setup().click(screen.getByRole("button", { name: "Sign out" }));
    expect(await screen.findByRole("button", { name: "Email me a code" })).toBeTruthy();
    expect(shell.store.has("supabase.refresh")).toBe(false);
  });

  // A screen that comes while the window is still hidden (the start, before the window shows) is
  // drawn without its fade: the fade would not start until the page is drawn again after the show,
  // and the screen would stay invisible until then.
  it.each([
    ["visible", true],
    ["hidden", false],
  ])("fades in the first screen when the page is %s: %s", async (state, fades) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    try {
      open();
      await screen.findByLabelText("Email");
      expect(document.querySelector("main")!.classList.contains("vl-screen")).toBe(fades);
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });

  it("records a class from its cover: the live view while it records, its review when it ends", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    for (const c of ["capture_start", "capture_stop", "mascot_show", "mascot_hide", "main_fly_to_notch", "main_layout"]) shell.handle(c, () => null);
    shell.handle("main_show", () => null).handle("main_full_bleed", () => null);
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra];
    const ctx = open();
    await signIn(ctx);
    await user.click(await screen.findByRole("button", { name: "Start recording" }));
    await waitFor(() => expect(shell.commands("main_fly_to_notch")).toHaveLength(1));
    expect(rest.calls).toContain("POST /lectures");
    expect(shell.commands("capture_start")[0]?.args.options).toMatchObject({ venue: "video-call", sessionUrl: "ws://rest.test/v1/session", lectureId: "L1" });

    act(() => shell.emit("capture://state", { status: "recording", degraded: false, elapsedMs: 0 }));
    expect(await screen.findByRole("button", { name: "Stop" })).toBeTruthy();
    expect(screen.getByText("Linear Algebra")).toBeTruthy();
    act(() => shell.emit("capture://notice", "system audio unavailable: no monitor source"));
    expect(await screen.findByText("system audio unavailable: no monitor source")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(ctx.app.state.settingsTab).toBe("general");
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(shell.commands("capture_stop")).toHaveLength(1));

    act(() => shell.emit("session://message", { type: "ended", reason: "stopped" }));
    await waitFor(() => expect(ctx.app.state.review).toEqual({ lectureId: "L1", classId: "la", title: "Linear Algebra", cards: [], ended: true }));
    act(() => shell.emit("capture://state", { status: "idle", degraded: false, elapsedMs: 0 }));
    expect(await screen.findByRole("tablist", { name: "This lecture" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Linear Algebra" })).toBeTruthy();
  });

  it("adds spellings in the Your name tab: Escape closes only the field, Enter and leaving add", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    rest.name = { first: "Ana", nickname: null, last: "Lee", variants: ["Ana", "Anna", "Lee"] };
    rest.classes = [linearAlgebra];
    withSettings();
    const ctx = open();
    await signIn(ctx);
    await screen.findByRole("heading", { name: "Linear Algebra" });
    act(() => ctx.app.openSettings("general"));
    await user.click(within(screen.getByRole("navigation", { name: "Settings" })).getByRole("button", { name: "Your name" }));
    // Only the extra spellings are chips; the names themselves are the fields above.
    expect(await screen.findByRole("button", { name: "Remove Anna" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove Ana" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Remove Lee" })).toBeNull();

    await user.click(screen.getByRole("button", { name: "Add a spelling" }));
    await user.keyboard("Anah{Escape}");
    expect(screen.queryByRole("textbox", { name: "Another spelling" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(rest.name.variants).toEqual(["Ana", "Anna", "Lee"]);

    await user.click(screen.getByRole("button", { name: "Add a spelling" }));
    await user.keyboard("Anah{Enter}");
    expect(await screen.findByRole("button", { name: "Remove Anah" })).toBeTruthy();
    await waitFor(() => expect(rest.name?.variants).toContain("Anah"));

    await user.click(screen.getByRole("button", { name: "Add a spelling" }));
    await user.keyboard("Annie");
    await user.click(within(screen.getByRole("navigation", { name: "Settings" })).getByRole("button", { name: "General" }));
    await waitFor(() => expect(rest.name?.variants).toContain("Annie"));

    // A name longer than the service takes cannot be typed.
    await user.click(within(screen.getByRole("navigation", { name: "Settings" })).getByRole("button", { name: "Your name" }));
    const last = await screen.findByRole("textbox", { name: "Last name" });
    await user.type(last, "x".repeat(70));
    expect((last as HTMLInputElement).value).toHaveLength(60);
  });

  it("installs no update while a recording is starting: a press during the update notice keeps the program", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    for (const c of ["capture_stop", "mascot_show", "mascot_hide", "main_fly_to_notch", "main_layout", "main_show", "main_full_bleed"]) shell.handle(c, () => null);
    // The native start takes its time, as opening a microphone does.
    shell.handle("capture_start", () => new Promise((resolve) => setTimeout(() => resolve(null), 2_500)));
    shell.handle("plugin:updater|check", () => ({ handle: 1, version: "0.1.34", current: "0.1.33", notes: "", date: "2026-12-01T10:00:00Z" }));
    // The download ends once the student has pressed record, while "Updating to …" shows.
    let downloaded = () => undefined as void;
    shell.handle("plugin:updater|download", () => new Promise((resolve) => (downloaded = () => resolve({ handle: 2, size: 1024 }))));
    shell.handle("plugin:updater|install", () => null);
    shell.handle("plugin:process|restart", () => null);
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra];
    withSettings();
    const ctx = open(true);
    await signIn(ctx);
    await screen.findByText(/Updating to 0\.1\.34/);
    await user.click(await screen.findByRole("button", { name: "Start recording" }));
    await waitFor(() => expect(rest.calls).toContain("POST /lectures"));
    downloaded();
    await waitFor(() => expect(shell.commands("capture_start")).toHaveLength(1));
    await waitFor(() => expect(ctx.updates.state.offered).toBe("0.1.34"), { timeout: 5_000 });
    expect(shell.commands("plugin:updater|install")).toEqual([]);
    expect(shell.commands("plugin:process|restart")).toEqual([]);
  });

  it("opens the class settings fresh each time, and the settings shortcut only where it may", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra, { ...linearAlgebra, id: "ch", name: "Chemistry" }];
    const ctx = open();
    // Not on the sign-in screen.
    await screen.findByLabelText("Email");
    await user.keyboard("{Control>},{/Control}");
    expect(ctx.app.state.settingsTab).toBeNull();
    await signIn(ctx);
    await screen.findByRole("heading", { name: "Linear Algebra" });

    await user.click(screen.getByRole("button", { name: "Edit class" }));
    await user.click(await screen.findByRole("button", { name: "Delete class" }));
    expect(screen.getByText(/^Delete Linear Algebra/)).toBeTruthy();
    // A modal dialog is open: the shortcut does nothing.
    await user.keyboard("{Control>},{/Control}");
    expect(ctx.app.state.settingsTab).toBeNull();
    await user.click(screen.getByRole("button", { name: "Close" }));
    await user.click(screen.getByRole("button", { name: "Edit class" }));
    expect(await screen.findByRole("button", { name: "Delete class" })).toBeTruthy();
    expect(screen.queryByText(/^Delete Linear Algebra/)).toBeNull();
    await user.click(screen.getByRole("button", { name: "Close" }));

    // With Shift, or held down as a repeat, nothing; alone, the General tab.
    await user.keyboard("{Control>}{Shift>},{/Shift}{/Control}");
    expect(ctx.app.state.settingsTab).toBeNull();
    fireEvent.keyDown(window, { key: ",", code: "Comma", ctrlKey: true, repeat: true });
    expect(ctx.app.state.settingsTab).toBeNull();
    await user.keyboard("{Control>},{/Control}");
    expect(ctx.app.state.settingsTab).toBe("general");
    // Open already: pressed again it changes nothing.
    act(() => ctx.app.openSettings("account"));
    await user.keyboard("{Control>},{/Control}");
    expect(ctx.app.state.settingsTab).toBe("account");
  });

  it("keeps \"Use another email\" off while the code is checked, so no session is left behind", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    open();
    await user.type(await screen.findByLabelText("Email"), "ana@school.test");
    await user.click(screen.getByRole("checkbox"));
    await user.click(screen.getByRole("button", { name: "Email me a code" }));
    await screen.findByText("Check your email.");
    service.fault({ path: "/auth/v1/verify" }, { lateMs: 1_500 });
    await user.type(screen.getByLabelText("Code"), service.outbox[0]!.code);
    const another = screen.getByRole("button", { name: "Use another email" }) as HTMLButtonElement;
    await waitFor(() => expect(another.disabled).toBe(true));
    await user.click(another);
    expect(await screen.findByText(/Step 1 of 4/)).toBeTruthy();
    expect(rest.calls).toContain("POST /account/terms");
  });

  it("says so in the Account tab when signing out fails, and stays signed in", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra];
    withSettings();
    const ctx = open();
    await signIn(ctx);
    await screen.findByRole("heading", { name: "Linear Algebra" });
    shell.handle("secure_delete", () => Promise.reject("the keyring is locked"));
    act(() => ctx.app.openSettings("account"));
    await user.click(within(screen.getByRole("dialog", { name: "Settings" })).getByRole("button", { name: "Sign out" }));
    expect(await screen.findByText("Could not sign out. Try again.")).toBeTruthy();
    expect(ctx.identity.state.phase).toBe("ready");
  });

  it("reports the live screen with its layout, and sends what waits when the lecture ends", { timeout: FLOW_MS }, async () => {
    const user = userEvent.setup();
    for (const c of ["capture_start", "capture_stop", "mascot_show", "mascot_hide", "main_fly_to_notch", "main_layout", "main_show", "main_full_bleed"]) shell.handle(c, () => null);
    rest.name = { first: "Ana", nickname: null, last: null, variants: ["Ana"] };
    rest.classes = [linearAlgebra];
    const ctx = open();
    void ctx.usage?.start();
    await signIn(ctx);
    await user.click(await screen.findByRole("button", { name: "Start recording" }));
    await waitFor(() => expect(shell.commands("capture_start")).toHaveLength(1));
    act(() => shell.emit("capture://state", { status: "recording", degraded: false, elapsedMs: 0 }));
    await screen.findByRole("button", { name: "Stop" });
    // Long enough for the live screen's time to count.
    await new Promise((resolve) => setTimeout(resolve, 1_300));
    const sentBefore = rest.usage.length;
    await user.click(screen.getByRole("button", { name: "Stop" }));
    act(() => shell.emit("session://message", { type: "ended", reason: "stopped" }));
    act(() => shell.emit("capture://state", { status: "idle", degraded: false, elapsedMs: 0 }));
    await waitFor(() => expect(rest.usage.length).toBeGreaterThan(sentBefore));
    const events = rest.usage.slice(sentBefore).flatMap((b) => b.events);
    expect(events).toContainEqual(expect.objectContaining({ event: "screen_time", screen: "live", layout: "full" }));
  });

  it("refuses a file dropped where no drop zone took it", { timeout: FLOW_MS }, async () => {
    open();
    await screen.findByLabelText("Email");
    const drag = new Event("dragover", { bubbles: true, cancelable: true }) as DragEvent;
    const dataTransfer = { types: ["Files"], dropEffect: "copy" };
    Object.defineProperty(drag, "dataTransfer", { value: dataTransfer });
    fireEvent(document.body, drag);
    expect(drag.defaultPrevented).toBe(true);
    expect(dataTransfer.dropEffect).toBe("none");
    const text = new Event("dragover", { bubbles: true, cancelable: true });
    Object.defineProperty(text, "dataTransfer", { value: { types: ["text/plain"], dropEffect: "copy" } });
    fireEvent(document.body, text);
    expect(text.defaultPrevented).toBe(false);
  });
});
