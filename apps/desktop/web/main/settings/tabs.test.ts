import { describe, expect, it } from "vitest";
import { ApiError } from "../../shared/api";
import { FakeShell, defaultSettings, parseSettings, settingsKey } from "../../shared/platform";
import { testWindow } from "../../shared/platform/testing";
import { AccountModel } from "./account-model";
import { AppsModel, appOf, type Connection } from "./apps-model";
import { CalledOnModel, calledOn } from "./called-on";
import { GeneralModel, microphoneOptions, type GeneralState } from "./general-model";
import { generalChanges, sensitivityChange } from "./reporting";

function general(shell = new FakeShell()) {
  const { platform } = testWindow(shell);
  return { shell, model: new GeneralModel(platform), stored: () => parseSettings(shell.store.get(settingsKey) ?? null) };
}

const mic = (name: string) => ({ name, builtIn: false, isDefault: false });

describe("general settings", () => {
  it("loads settings, start at login and microphones at once, a failure counting as off or none", async () => {
    const { shell, model } = general();
    shell.store.set(settingsKey, JSON.stringify({ microphone: "USB", notchTime: false }));
    shell.handle("login_item_get", () => Promise.reject("denied"));
    shell.handle("microphones", () => Promise.reject("no pool"));
    await model.load();
    expect(model.state).toMatchObject({ loaded: true, microphone: "USB", notchTime: false, openAtLogin: false, microphones: [] });
  });

  it.each([
    ["chooseMicrophone", (m: GeneralModel) => m.chooseMicrophone("USB"), { microphone: "USB" }],
    ["chooseMicrophone auto", (m: GeneralModel) => m.chooseMicrophone("auto"), { microphone: null }],
    ["shareUsage", (m: GeneralModel) => m.shareUsage(false), { usageStats: false }],
    ["showNotchTime", (m: GeneralModel) => m.showNotchTime(false), { notchTime: false }],
    ["showNotchTranscript", (m: GeneralModel) => m.showNotchTranscript(false), { notchTranscript: false }],
    ["chooseOnName", (m: GeneralModel) => m.chooseOnName("freeze"), { onName: "freeze" }],
    ["chooseIsland", (m: GeneralModel) => m.chooseIsland("notch"), { island: "notch" }],
  ] as const)("%s shows at once, stores, and comes back when the store fails", async (_, change, fields) => {
    const ok = general();
    ok.shell.store.set(settingsKey, JSON.stringify({ microphone: "Old" }));
    await ok.model.load();
    const done = change(ok.model);
    expect(ok.model.state).toMatchObject(fields);
    await done;
    expect(ok.stored()).toMatchObject(fields);

    const bad = general();
    bad.shell.store.set(settingsKey, JSON.stringify({ microphone: "Old" }));
    await bad.model.load();
    const before = { ...bad.model.state };
    bad.shell.handle("secure_set", () => Promise.reject("locked"));
    await change(bad.model);
    expect(bad.model.state).toEqual(before);
  });

  it("turns start at login back off when the native call fails", async () => {
    const { shell, model } = general();
    await model.load();
    shell.handle("login_item_set", () => Promise.reject("Access is denied."));
    const done = model.openAtLogin(true);
    expect(model.state.openAtLogin).toBe(true);
    await done;
    expect(model.state.openAtLogin).toBe(false);
  });

  it("keeps a later change of the same field when an earlier store fails", async () => {
    const { shell, model } = general();
    await model.load();
    let fail = true;
    shell.handle("login_item_set", () => (fail ? Promise.reject("busy") : null));
    const first = model.openAtLogin(true);
    fail = false;
    const second = model.openAtLogin(false);
    await Promise.all([first, second]);
    expect(model.state.openAtLogin).toBe(false);
    expect(shell.commands("login_item_set").map((c) => c.args.on)).toEqual([true, false]);
  });

  it("stores the look only when it differs from the one in effect (pill on Windows, notch on macOS when unset)", async () => {
    const { shell, model } = general();
    await model.load();
    await model.chooseIsland("pill");
    const mac = new GeneralModel(testWindow(shell, "main", { userAgent: "Mozilla/5.0 (Macintosh)" }).platform);
    await mac.load();
    await mac.chooseIsland("notch");
    expect(shell.commands("secure_set")).toEqual([]);
  });

  it("ignores a failed freeze preview", async () => {
    const { shell, model } = general();
    shell.handle("freeze_show", () => Promise.reject("no main window"));
    await expect(model.previewFreeze({ preview: true })).resolves.toBeUndefined();
  });
});

describe("microphone picker", () => {
  it.each([
    ["nothing listed", [], null, [["auto", "Built-in in the room"]]],
    ["each name once, in list order", [mic("B"), mic("A"), mic("B")], "A", [["auto", "Built-in in the room"], ["B", null], ["A", null]]],
    ["an unplugged choice", [mic("A")], "USB", [["auto", "Built-in in the room"], ["A", null], ["USB", "Not connected"]]],
  ] as const)("%s", (_, list, stored, rows) => {
    expect(microphoneOptions([...list], stored).map((o) => [o.value, o.fact])).toEqual(rows);
  });
});

describe("when you're called on", () => {
  it.each([
    ["off", "notch", "off"],
    ["off", "freeze", "off"],
    ["name", "notch", "card"],
    ["name+questions", "freeze", "freeze"],
  ] as const)("sensitivity %s with onName %s is %s", (s, o, choice) => {
    expect(calledOn(s, o)).toBe(choice);
  });

  function model(sensitivity: "off" | "name" | "name+questions", onName: "notch" | "freeze", putFails = false) {
    const log: string[] = [];
    const state = { onName };
    const m = new CalledOnModel({
      api: {
        getPreferences: async () => ({ sensitivity }),
        putPreferences: async (p: { sensitivity: string }) => {
          log.push(`put ${p.sensitivity}`);
          if (putFails) throw new Error("offline");
          return { sensitivity: p.sensitivity as never };
        },
      },
      onName: () => state.onName,
      chooseOnName: async (v) => {
        log.push(`onName ${v}`);
        state.onName = v;
      },
    });
    return { m, log, state };
  }

  it.each([
    ["name+questions", "notch", "freeze", ["onName freeze"]],
    ["name+questions", "freeze", "off", ["put off"]],
    ["off", "freeze", "card", ["put name", "onName notch"]],
    ["off", "freeze", "freeze", ["put name"]],
    ["name", "notch", "card", []],
    ["off", "notch", "off", []],
  ] as const)("from %s/%s, choosing %s does %o", async (s, o, choice, log) => {
    const t = model(s, o);
    await t.m.load();
    await t.m.choose(choice);
    expect(t.log).toEqual(log);
  });

  it("leaves both as they were when the sensitivity cannot be saved", async () => {
    const t = model("off", "notch", true);
    await t.m.load();
    await t.m.choose("freeze");
    expect(t.log).toEqual(["put name"]);
    expect(t.state.onName).toBe("notch");
    expect(t.m.state).toMatchObject({ sensitivity: "off", sensitivityStatus: "Could not save. Check the connection and try again." });
  });
});

const conn = (client_id: string, name: string, granted_at: string): Connection =>
  ({ client_id, name, uri: null, logo_uri: null, granted_at });

describe("connected apps", () => {
  function apps(remove: () => Promise<void>) {
    const opened: string[] = [];
    const copied: string[] = [];
    const list = [conn("a", "Claude", "2026-03-01T00:00:00Z"), conn("b", "Other", "2026-03-03T00:00:00Z"), conn("c", "Grok", "2026-03-02T00:00:00Z")];
    const m = new AppsModel({
      api: { listConnectedApps: async () => ({ apps: list }), removeConnectedApp: remove },
      clipboard: { writeText: async (t) => void copied.push(t) },
      links: { open: async (u) => void opened.push(u) },
      mcp: "https://api.test/mcp",
    });
    return { m, opened, copied };
  }

  it("matches a connection to an app by its trimmed name in any case", () => {
    expect(appOf(conn("x", "  claude ", "2026-03-01T00:00:00Z"))?.id).toBe("claude");
    expect(appOf(conn("x", "Claude Desktop", "2026-03-01T00:00:00Z"))).toBeUndefined();
  });

  it("counts a 404 as removed, without a message", async () => {
    const t = apps(() => Promise.reject(new ApiError(404, "/connections/a", "not_found")));
    await t.m.load();
    await t.m.remove("a");
    expect(t.m.state.apps.map((a) => a.client_id)).toEqual(["b", "c"]);
    expect(t.m.state.message).toBeNull();
  });

  it("puts a connection back newest first when removing it fails", async () => {
    const t = apps(() => Promise.reject(new ApiError(500, "/connections/a", null)));
    await t.m.load();
    const done = t.m.remove("a");
    expect(t.m.state.apps.map((a) => a.client_id)).toEqual(["b", "c"]);
    await done;
    expect(t.m.state.apps.map((a) => a.client_id)).toEqual(["b", "c", "a"]);
    expect(t.m.state.message).toBe("Could not remove Claude. Check the connection and try again.");
  });

  it("keeps a connection being removed out of a list read meanwhile", async () => {
    let finish!: () => void;
    const t = apps(() => new Promise<void>((r) => (finish = r)));
    await t.m.load();
    const done = t.m.remove("a");
    await t.m.load();
    expect(t.m.state.apps.map((a) => a.client_id)).toEqual(["b", "c"]);
    finish();
    await done;
  });

  it("is unavailable only until it has once been read", async () => {
    let fail = true;
    const m = new AppsModel({
      api: { listConnectedApps: async () => (fail ? Promise.reject(new TypeError("offline")) : { apps: [] }), removeConnectedApp: async () => undefined },
      clipboard: { writeText: async () => undefined }, links: { open: async () => undefined }, mcp: "m",
    });
    await m.load();
    expect(m.state.status).toBe("unavailable");
    fail = false;
    await m.load();
    fail = true;
    await m.load();
    expect(m.state.status).toBe("ready");
  });

  it("adds an app: copies the address, marks it, then opens the connector page", async () => {
    const t = apps(async () => undefined);
    await t.m.add({ id: "claude", name: "Claude", fact: "One click", connector: (mcp) => `https://claude.test/?url=${mcp}` });
    expect(t.copied).toEqual(["https://api.test/mcp"]);
    expect(t.m.state.copied).toBe("claude");
    expect(t.opened).toEqual(["https://claude.test/?url=https://api.test/mcp"]);
    t.m.settle();
    expect(t.m.state.copied).toBeNull();
  });
});

describe("account", () => {
  function account(del: () => Promise<void>, exp = async () => ({ url: "https://api.test/export.json", expires_at: "2026-03-01T00:00:00Z" })) {
    const opened: string[] = [];
    let deleted = 0;
    const m = new AccountModel({
      api: { exportAccount: exp, deleteAccount: del },
      links: { open: async (u) => void opened.push(u) },
      deleted: () => deleted++,
    });
    return { m, opened, deleted: () => deleted };
  }

  it("downloads the data in the browser, or says it could not", async () => {
    const ok = account(async () => undefined);
    await ok.m.download();
    expect(ok.opened).toEqual(["https://api.test/export.json"]);
    expect(ok.m.state.note).toBe("Downloading in your browser.");
    const bad = account(async () => undefined, () => Promise.reject(new TypeError("offline")));
    await bad.m.download();
    expect(bad.m.state.note).toBe("Could not get your data. Check the connection and try again.");
  });

  it.each([
    ["a live lecture", new ApiError(409, "/account", "lecture_live"), "Stop the lecture first."],
    ["another conflict", new ApiError(409, "/account", "busy"), "Could not delete your account. Check the connection and try again."],
    ["no network", new TypeError("offline"), "Could not delete your account. Check the connection and try again."],
  ])("keeps the account on %s", async (_, error, note) => {
    const t = account(() => Promise.reject(error));
    t.m.askDelete();
    await t.m.confirmDelete();
    expect(t.m.state).toEqual({ downloading: false, asking: false, deleting: false, note });
    expect(t.deleted()).toBe(0);
  });

  it("deletes only after the question, then resets and lets the page sign out", async () => {
    let calls = 0;
    const t = account(async () => void calls++);
    await t.m.confirmDelete();
    expect(calls).toBe(0);
    t.m.askDelete();
    await t.m.confirmDelete();
    expect(calls).toBe(1);
    expect(t.deleted()).toBe(1);
    expect(t.m.state.asking).toBe(false);
  });
});

describe("the general model across openings", () => {
  // The bridge itself carries a stored change to every window (its own tests); the model, which
  // lives as long as the page, reads what another window stored when the sheet opens again.
  it("reads the device settings again at each opening", async () => {
    const { shell, model } = general();
    await model.load();
    expect(model.state.notchTime).toBe(true);
    shell.store.set(settingsKey, JSON.stringify({ notchTime: false, island: "pill" }));
    await model.load();
    expect(model.state).toMatchObject({ loaded: true, notchTime: false, island: "pill" });
  });
});

describe("setting changes the usage statistics hear", () => {
  const loaded = (patch: Partial<GeneralState> = {}): GeneralState =>
    ({ ...defaultSettings(), loaded: true, microphones: [], openAtLogin: false, ...patch });

  it.each([
    [{}, { microphone: "USB" }, [["microphone", "chosen"]]],
    [{ microphone: "USB" }, { microphone: null }, [["microphone", "automatic"]]],
    [{}, { openAtLogin: true, notchTime: false }, [["open_at_login", "on"], ["notch_time", "off"]]],
    [{}, { onName: "freeze" }, [["on_name", "freeze"]]],
    [{ island: "pill" }, { island: null }, []],
    [{}, { keys: { assist: "Mod+Alt+KeyA", tuck: "Mod+Shift+KeyH" } }, [["assist_keys", "chosen"]]],
    [{ keys: { assist: "Mod+Shift+Space", tuck: "Mod+Alt+KeyT" } }, { keys: { assist: "Mod+Shift+Space", tuck: "Mod+Shift+KeyH" } }, [["tuck_keys", "automatic"]]],
    [{}, { usageStats: false }, []],
  ] as const)("%o → %o", (before, after, changes) => {
    expect(generalChanges(loaded(before as Partial<GeneralState>), loaded(after as Partial<GeneralState>))).toEqual(changes);
  });

  it("hears nothing while either side is loading, and the sensitivity only between ready states", () => {
    expect(generalChanges({ ...loaded(), loaded: false }, loaded({ microphone: "USB" }))).toEqual([]);
    const ready = { ready: true, sensitivity: "name" as const, sensitivityStatus: null, choosing: null };
    expect(sensitivityChange(ready, { ...ready, sensitivity: "off" })).toEqual([["cue_cards", "off"]]);
    expect(sensitivityChange({ ...ready, ready: false }, { ...ready, sensitivity: "off" })).toEqual([]);
  });
});
