import { describe, expect, it, vi } from "vitest";
import { SetupModel } from "./setup-model";

function setup(saved: unknown | null = {}) {
  const deps = {
    saveName: vi.fn(async () => saved),
    requestMicrophone: vi.fn(async (): Promise<"granted" | "denied"> => "granted"),
    openLink: vi.fn(async () => undefined),
    os: "windows" as const,
    finished: vi.fn(async () => undefined),
  };
  return { m: new SetupModel(deps), deps };
}

describe("setup flow", () => {
  it("stays on the name step until the name is saved", async () => {
    const { m } = setup(null);
    await m.continueFromName();
    expect(m.store.getState().step).toBe("name");
  });

  it("walks the steps, back and forth, and refreshes the identity after the last", async () => {
    const { m, deps } = setup();
    await m.continueFromName();
    expect(m.store.getState().step).toBe("hearing");
    m.back();
    m.back();
    expect(m.store.getState().step).toBe("name");
    await m.continueFromName();
    m.next();
    m.next();
    expect(m.store.getState().step).toBe("ready");
    m.next();
    expect(deps.finished).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["granted", "granted"],
    ["a failure", "denied"],
  ])("keeps the microphone answer: %s", async (answer, state) => {
    const { m, deps } = setup();
    if (answer === "granted") deps.requestMicrophone.mockResolvedValueOnce("granted");
    else deps.requestMicrophone.mockRejectedValueOnce(new Error("no"));
    await m.allowMicrophone();
    expect(m.store.getState().microphone).toBe(state);
    m.openMicSettings();
    expect(deps.openLink).toHaveBeenCalledWith("ms-settings:privacy-microphone");
  });

  it("jumps to the last step when the school import adds classes", () => {
    const { m } = setup();
    m.imported(3);
    expect(m.store.getState()).toMatchObject({ step: "ready", imported: 3 });
  });
});
