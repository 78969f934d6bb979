import { defineConfig } from "vitest/config";

// The browser test: real Chromium against the pages served by the native asset table. CMake runs it
// (it needs the page server binary and the built pages, passed in VL_PAGE_SERVER and VL_WEB_DIST).
export default defineConfig({
  test: {
    include: ["tests/**/*.browser.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
