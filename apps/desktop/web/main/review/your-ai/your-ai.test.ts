import { describe, expect, it, vi } from "vitest";
import type { ConnectedApps } from "../../../shared/api";
import { defaultSettings, type DeviceSettings } from "../../../shared/platform";
import { notesOf, idea } from "../testing";
import { appOfConnection, askAddress, appOf, connectorPage } from "./apps";
import { appInUse, canConnect, connectedApp, YourAiModel, type YourAiState } from "./model";
import { bodyLimit, connectedForm, goesOn, handOffBody, notesText, pastedForm } from "./texts";

const state = (patch: Partial<YourAiState>): YourAiState => ({
  app: null, connected: [], velmora: false, copied: null, connecting: null, transcript: false, failed: null, ...patch,
});

describe("the app in use", () => {
  it.each([
    ["nothing chosen or connected", {}, null, "chatgpt", true],
    ["Gemini chosen", { app: "gemini" as const }, null, "gemini", false],
    ["ChatGPT chosen, Claude connected", { app: "chatgpt" as const, connected: ["claude" as const] }, "claude", "claude", false],
    ["Grok chosen and connected", { app: "grok" as const, connected: ["claude" as const, "grok" as const] }, "grok", "grok", false],
    ["Claude chosen", { app: "claude" as const }, null, "claude", true],
  ])("%s", (_, patch, connected, inUse, connect) => {
    const s = state(patch);
    expect([connectedApp(s), appInUse(s), canConnect(s)]).toEqual([connected, inUse, connect]);
  });

  it.each([
    ["Claude", "claude"],
    ["  claude \t ", "claude"],
    ["Chat  GPT", null],
    ["chatgpt", "chatgpt"],
    ["Velmora", null],
  ])("a connection named %j is %s", (name, id) => {
    expect(appOfConnection(name)).toBe(id);
  });

  it("puts the question in the ask address's q", () => {
    expect(askAddress(appOf("claude"), "Why & how? 100%")).toBe("https://claude.ai/new?q=Why+%26+how%3F+100%25");
  });
});

describe("texts handed over", () => {
  const lecture = { title: "Linear Algebra", date: "2026-03-02", id: "L1" };

  it("names the lecture when connected, and carries the body when pasted", () => {
    expect(connectedForm(lecture)).toBe(
      "Use Velmora to read my Linear Algebra lecture from 2026-03-02 (lecture id L1). Help me study this lecture.",
    );
    expect(connectedForm({ ...lecture, title: "" }, "Why?")).toBe("Use Velmora to read my lecture from 2026-03-02 (lecture id L1). Why?");
    expect(pastedForm("BODY")).toBe("Help me study this lecture.\n\nMy lecture, recorded with Velmora, is below.\n\nBODY");
  });

  it("writes the notes as text, leaving out what is empty", () => {
    const notes = notesOf({
      title: "Eigen",
      summary: "Short.",
      ideas: [idea("Vectors", 0, { idea: "Arrows.", rule: "Av", example: "", watch_out: "Zero" }), idea("Bases", null, { idea: "" })],
      terms: [{ term: "Rank", definition: "Dimension.", at_ms: null }],
      alerts: [
        { text: "Hand in by Friday", anchor_ms: 0, what: "Set 3", when: "Friday" },
        { text: "Soon", anchor_ms: 0, what: "Exam", when: "" },
      ],
      check: [{ question: "What is rank?", answer: "A dimension." }],
    });
    expect(notesText(notes)).toBe(
      "Notes: Eigen\nShort.\n\n1. Vectors\nArrows.\nRule: Av\nWatch out: Zero\n\n2. Bases\n\n" +
        "Terms\n- Rank: Dimension.\n\nWhat the professor flagged\n- Set 3 (Friday): “Hand in by Friday”\n- Exam: “Soon”\n\n" +
        "Check yourself\n- What is rank? Answer: A dimension.",
    );
  });

  const transcript = (lines: number) => Array.from({ length: lines }, (_, i) => `${String(i).padStart(5, "0")}  ${"w".repeat(90)}`).join("\n\n") + "\n";

  it.each([
    ["a short transcript", null, 10, "whole"],
    ["a long transcript", null, 1_000, "cut"],
    ["a long transcript after notes", notesOf({ summary: "s".repeat(1_500) }), 1_000, "cut"],
    ["notes that leave no room", notesOf({ ideas: Array.from({ length: 8 }, (_, i) => idea(`I${i}`, 0, { idea: "i".repeat(1_000), rule: "r".repeat(1_000), example: "e".repeat(1_000), watch_out: "w".repeat(1_000) })), terms: Array.from({ length: 40 }, () => ({ term: "t".repeat(200), definition: "d".repeat(1_000), at_ms: null })) }), 10, "head"],
  ])("%s stays within the limit", (_, notes, lines, shape) => {
    const text = transcript(lines);
    const body = handOffBody(notes, text);
    expect(body.length).toBeLessThanOrEqual(bodyLimit);
    expect(body.startsWith(notes ? "The notes, then the transcript:\n\n" : "The transcript:\n\n")).toBe(true);
    if (shape === "whole") expect(body.endsWith(`\n\n${text}`)).toBe(true);
    if (shape === "cut") {
      expect(body.endsWith(`w\n\n${goesOn}`)).toBe(true);
      expect(body.length).toBeGreaterThan(bodyLimit - 200);
    }
    if (shape === "head") {
      // Only the notes go, as much of them as fits: no transcript line and no note that it goes on.
      expect(body.length).toBe(bodyLimit);
      expect(`The notes, then the transcript:\n\n${notesText(notes!)}`.startsWith(body)).toBe(true);
      expect(body).not.toContain("00000");
      expect(body).not.toContain(goesOn);
    }
  });

  // The room is the limit less the head and its blank line; the cut leaves room for the note.
  it.each([
    ["fills the room exactly goes whole", 0, "whole"],
    ["is one character longer is cut at a line break, the note fitting", 1, "cut"],
  ])("a transcript that %s", (_, over, shape) => {
    const room = bodyLimit - "The transcript:\n\n".length;
    const line = (i: number) => `${String(i).padStart(5, "0")}  ${"w".repeat(93)}\n`;
    const whole = Array.from({ length: Math.ceil(room / 100) }, (_, i) => line(i)).join("").slice(0, room - 1) + "\n";
    const text = whole + "x".repeat(over);
    const body = handOffBody(null, text);
    expect(body.length).toBeLessThanOrEqual(bodyLimit);
    if (shape === "whole") expect(body).toBe(`The transcript:\n\n${text}`);
    else {
      expect(body.endsWith(`w\n\n${goesOn}`)).toBe(true);
      // Cut back to the last line break that leaves room for the blank line and the note.
      expect(body.length).toBeGreaterThan(bodyLimit - goesOn.length - 4 - 100);
    }
  });
});

function rig(options: { settings?: Partial<DeviceSettings>; apps?: string[]; clipboard?: boolean; failList?: boolean } = {}) {
  const stored = { ...defaultSettings(), ...options.settings };
  const deps = {
    api: {
      listConnectedApps: vi.fn(async (): Promise<ConnectedApps> => {
        if (options.failList) throw new TypeError("down");
        return {
          apps: (options.apps ?? []).map((name, i) => ({ client_id: `c${i}`, name, uri: null, logo_uri: null, granted_at: "2026-03-01T10:00:00Z" })),
        };
      }),
    },
    settings: { read: vi.fn(async () => stored), write: vi.fn(async (p: Partial<DeviceSettings>) => Object.assign(stored, p)) },
    links: { open: vi.fn(async () => undefined) },
    clipboard: { writeText: vi.fn(async () => (options.clipboard === false ? Promise.reject(new Error("denied")) : undefined)) },
    mcpAddress: "https://api.example/mcp",
    usage: { tap: vi.fn(), changed: vi.fn() },
  };
  return { deps, model: new YourAiModel(deps) };
}

const texts = { title: "Linear Algebra", date: "2026-03-02", id: "L1", body: "BODY" };

describe("handing a lecture over", () => {
  it("copies the lecture for ChatGPT when nothing is chosen or connected, and keeps ChatGPT as the student's app", async () => {
    const { deps, model } = rig();
    await model.load();
    expect(await model.send(texts)).toBe("pasted");
    expect(deps.clipboard.writeText).toHaveBeenCalledWith(pastedForm("BODY"));
    expect(deps.links.open).toHaveBeenCalledWith("https://chatgpt.com/");
    expect(deps.settings.write).toHaveBeenCalledWith({ yourAi: "chatgpt" });
    expect(model.state).toMatchObject({ app: "chatgpt", copied: "chatgpt" });
    expect(deps.usage.tap).toHaveBeenCalledWith("your_ai_paste");
    expect(deps.usage.changed).toHaveBeenCalledWith("your_ai", "chatgpt");
  });

  it("asks a connected Claude by the connected form, whatever app was chosen", async () => {
    const { deps, model } = rig({ settings: { yourAi: "chatgpt" }, apps: [" claude "] });
    await model.load();
    expect(canConnect(model.state)).toBe(false);
    expect(await model.send({ ...texts, prompt: "Quiz me." })).toBe("asked");
    expect(deps.clipboard.writeText).not.toHaveBeenCalled();
    expect(deps.links.open).toHaveBeenCalledWith(askAddress(appOf("claude"), connectedForm(texts, "Quiz me.")));
    expect(deps.usage.tap).toHaveBeenCalledWith("your_ai_open");
    expect(model.open(texts)).toBe("asked");
  });

  it.each([
    ["send", (m: YourAiModel) => m.send(texts)],
    ["connect", (m: YourAiModel) => m.connect()],
  ])("never says it copied when the clipboard refused (%s)", async (what, act) => {
    const { deps, model } = rig({ clipboard: false, settings: { yourAi: "claude" } });
    await model.load();
    expect(await act(model)).toBe("failed");
    expect(model.state).toMatchObject({ copied: null, connecting: null, failed: what });
    expect(deps.links.open).not.toHaveBeenCalled();
    expect(deps.usage.tap).not.toHaveBeenCalled();
  });

  it("connects by copying the address and opening the connector page, never for Gemini", async () => {
    const { deps, model } = rig({ settings: { yourAi: "gemini" } });
    await model.load();
    expect(await model.connect()).toBeNull();
    model.pick("claude");
    expect(await model.connect()).toBe("connecting");
    expect(deps.clipboard.writeText).toHaveBeenCalledWith("https://api.example/mcp");
    expect(deps.links.open).toHaveBeenCalledWith(connectorPage("claude", "https://api.example/mcp"));
    expect(model.state.connecting).toBe("claude");
    model.settle();
    expect(model.state.connecting).toBeNull();
  });

  it("keeps what it knew when a load fails, and stores the built-in choice", async () => {
    const { deps, model } = rig({ apps: ["Grok"] });
    await model.load();
    expect(model.state.connected).toEqual(["grok"]);
    deps.api.listConnectedApps.mockRejectedValueOnce(new TypeError("down"));
    deps.settings.read.mockRejectedValueOnce(new Error("store"));
    model.setVelmora(true);
    await model.load();
    expect(model.state).toMatchObject({ connected: ["grok"], velmora: true });
    expect(deps.settings.write).toHaveBeenCalledWith({ velmoraAi: true });
    expect(deps.usage.changed).toHaveBeenCalledWith("velmora_ai", "on");
  });

  it("keeps an app picked while the settings load, and reports only real changes", async () => {
    const { deps, model } = rig({ settings: { yourAi: "grok", velmoraAi: true } });
    let answer!: () => void;
    deps.settings.read.mockImplementationOnce(() => new Promise((resolve) => (answer = () => resolve({ ...defaultSettings(), yourAi: "grok" }))));
    const loading = model.load();
    model.pick("claude");
    answer();
    await loading;
    expect(model.state.app).toBe("claude");
    await model.load();
    expect(model.state).toMatchObject({ app: "claude", velmora: true });
    model.setVelmora(true);
    model.pick("claude");
    expect(deps.usage.changed.mock.calls).toEqual([["your_ai", "claude"]]);
    model.setVelmora(false);
    expect(deps.usage.changed).toHaveBeenLastCalledWith("velmora_ai", "off");
  });

  it("marks the transcript copied only when the copy worked", async () => {
    const ok = rig();
    expect(await ok.model.copyTranscript("T")).toBe(true);
    expect(ok.model.state.transcript).toBe(true);
    expect(ok.deps.usage.tap).toHaveBeenCalledWith("transcript_copy");
    const refused = rig({ clipboard: false });
    expect(await refused.model.copyTranscript("T")).toBe(false);
    expect(refused.model.state.transcript).toBe(false);
  });
});
