import { describe, expect, it } from "vitest";
import { AppModel } from "../app/navigation";
import { SettingsSheet, accountInitial, sheetInset, tabIds, tabLabel, type SheetTabs } from "./sheet";

function sheet(narrow = false) {
  const app = new AppModel();
  const log: string[] = [];
  let back: (() => void) | null = null;
  const tabs: SheetTabs = {
    saveName: async () => void log.push("save name"),
    opened: () => log.push("opened"),
    entered: (t) => log.push(`enter ${t}`),
    left: (t) => log.push(`leave ${t}`),
    cameBack: (t) => log.push(`back ${t}`),
  };
  const s = new SettingsSheet({
    app,
    narrow: () => narrow,
    tabs: () => tabs,
    comeBack: (h) => {
      back = h;
      return () => (back = null);
    },
  });
  return { app, s, log, comeBack: () => back?.() };
}

describe("settings sheet", () => {
  it("has its tabs in order, the island tab named for the system", () => {
    expect(tabIds.map((t) => tabLabel(t, "windows"))).toEqual(["General", "Your name", "Pill", "School", "AI apps", "Account"]);
    expect(tabLabel("notch", "macos")).toBe("Notch");
  });

  it.each([
    ["Ana Lee", "ana@x.test", "A"],
    [" ", "zed@x.test", "Z"],
    ["", null, "A"],
  ])("shows the account's initial of %o / %o as %s", (name, email, initial) => {
    expect(accountInitial(name, email)).toBe(initial);
  });

  it("loads on every opening, whoever opened it, and saves the name before changing tab, listing or closing", () => {
    const t = sheet();
    t.app.openSettings();
    expect(t.log).toEqual(["opened", "enter general"]);
    t.log.length = 0;
    t.s.select("ai-apps");
    t.s.list(true);
    t.s.close();
    expect(t.log).toEqual(["save name", "leave general", "enter ai-apps", "save name", "save name", "leave ai-apps"]);
    expect(t.app.state).toMatchObject({ settingsTab: null, settingsListing: false });
    t.s.open("school");
    expect(t.log.slice(-2)).toEqual(["opened", "enter school"]);
  });

  it("shows the list first in a narrow window opened at General", () => {
    const t = sheet(true);
    t.s.open();
    expect(t.app.state.settingsListing).toBe(true);
    t.s.close();
    t.s.open("account");
    expect(t.app.state.settingsListing).toBe(false);
  });

  it("reads again on coming back, not while the list shows, and stops listening when closed", () => {
    const t = sheet();
    t.s.open("school");
    t.comeBack();
    t.s.list(true);
    t.comeBack();
    t.s.select("ai-apps");
    t.comeBack();
    expect(t.log.filter((l) => l.startsWith("back"))).toEqual(["back school", "back ai-apps"]);
    t.s.close();
    t.comeBack();
    expect(t.log.filter((l) => l.startsWith("back"))).toHaveLength(2);
  });

  it("is closed by a new account", () => {
    const t = sheet();
    t.s.open("account");
    t.app.accountChanged();
    expect(t.log.slice(-1)).toEqual(["leave account"]);
  });
});

describe("the sheet's inset", () => {
  it.each([
    ["macos", true, "side", true],
    ["macos", true, "mini", true],
    ["macos", true, "full", false],
    ["macos", false, "side", false],
    ["windows", true, "side", false],
  ] as const)("%s, live %s, layout %s: inset %s", (os, live, layout, inset) => {
    expect(sheetInset(os, live, layout)).toBe(inset);
  });
});
