import { join } from "node:path";
import { build } from "vite";
import { describe, expect, it } from "vitest";

// A release build fails closed on its settings; the page code's own check is tested beside it.
describe("release build", () => {
  it.each([
    ["without an API base", {}],
    ["with a relative API base", { API_BASE_URL: "/api" }],
    ["with UPDATES other than on", { API_BASE_URL: "https://api.velmora.test", UPDATES: "yes" }],
  ])("refuses to build %s", { timeout: 60_000 }, async (_, settings) => {
    const saved = { ...process.env };
    delete process.env.API_BASE_URL;
    Object.assign(process.env, settings);
    try {
      await expect(
        build({ configFile: join(__dirname, "..", "vite.config.ts"), logLevel: "silent", build: { write: false } }),
      ).rejects.toThrow(/bad build settings/);
    } finally {
      process.env = saved;
    }
  });
});
