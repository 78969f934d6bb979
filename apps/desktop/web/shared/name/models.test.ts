import { describe, expect, it } from "vitest";
import { settle } from "../clock";
import type { Name, NameFields } from "../api";
import { SettingsNameModel, SetupNameModel, texts } from "./models";
import { parseSpellings } from "./spellings";

// A name service whose answers the test releases.
function fakeApi(saved: NameFields | null) {
  const puts: NameFields[] = [];
  const pending: { resolve: () => void; reject: () => void }[] = [];
  let loads: { resolve: (n: Name) => void; reject: () => void }[] = [];
  return {
    puts,
    api: {
      getName: () => new Promise<Name>((resolve, reject) => loads.push({ resolve, reject })),
      putName: (name: NameFields) => {
        puts.push(name);
        return new Promise<Name>((resolve, reject) =>
          pending.push({ resolve: () => resolve({ name }), reject }));
      },
    },
    answerLoad(ok = true) {
      const [l] = loads;
      loads = loads.slice(1);
      if (ok) l!.resolve({ name: saved });
      else l!.reject();
    },
    answerPut(ok = true) {
      const p = pending.shift()!;
      if (ok) p.resolve();
      else p.reject();
    },
  };
}

const kate: NameFields = { first: "Kate", nickname: null, last: null, variants: ["Kate", "Cate"] };

describe("settings name model", () => {
  it("keeps edits made while loading, and saves one change after another", async () => {
    const service = fakeApi(kate);
    let saved = 0;
    const model = new SettingsNameModel(service.api, () => saved++);
    const loading = model.load();
    await settle();
    model.editName("first", "Kat");
    service.answerLoad();
    await loading;
    expect(model.store.getState()).toMatchObject({ status: "ready", form: { first: "Kat" } });
    const first = model.removeSpelling("Cat");
    await settle();
    const second = model.addSpelling("Kitty");
    await settle();
    // The second save waits for the first.
    expect(service.puts.map((p) => p.variants)).toEqual([["Kat"]]);
    service.answerPut();
    await first;
    await settle();
    expect(service.puts.map((p) => p.variants)).toEqual([["Kat"], ["Kat", "Kitty"]]);
    service.answerPut(false);
    await second;
    expect(model.store.getState().nameStatus).toBe(texts.settingsSaveFailed);
    expect(saved).toBe(1);
    expect(parseSpellings(model.store.getState().form.spellings)).toEqual(["Kat", "Kitty"]);
  });

  it("saves nothing that equals the record it loaded, and stays unavailable after a failed first load", async () => {
    const service = fakeApi(kate);
    const model = new SettingsNameModel(service.api);
    const loading = model.load();
    await settle();
    service.answerLoad();
    await loading;
    await model.saveName();
    expect(service.puts).toEqual([]);

    const offline = new SettingsNameModel(fakeApi(null).api);
    const failing = fakeApi(null);
    const second = new SettingsNameModel(failing.api);
    const l = second.load();
    await settle();
    failing.answerLoad(false);
    await l;
    expect(second.store.getState().status).toBe("unavailable");
    expect(offline.store.getState().status).toBe("loading");
  });
});

describe("setup name model", () => {
  it("continues only with a record, and says so when the save fails", async () => {
    const service = fakeApi(null);
    const model = new SetupNameModel(service.api);
    expect(model.canContinue()).toBe(false);
    model.editName("first", "kate");
    expect(model.canContinue()).toBe(true);
    const saving = model.saveName();
    // A second press while the save runs sends nothing.
    await expect(model.saveName()).resolves.toBeNull();
    await settle();
    service.answerPut(false);
    await expect(saving).resolves.toBeNull();
    expect(model.store.getState().status).toBe(texts.setupSaveFailed);
    expect(service.puts).toEqual([{ first: "kate", nickname: null, last: null, variants: ["Kate", "Cate"] }]);
  });
});
