import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin, type UserConfig } from "vite";
import { readBuildSettings } from "./shared/api/settings";

const root = fileURLToPath(new URL(".", import.meta.url));
const page = (name: string) => `${root}${name}`;
// ctest runs the shared modules' tests ("bridge") apart from the pages' own ("unit"); npm test runs all.
const sources = {
  shared: "shared",
  pages: "{main,island,freeze,materials,tests}",
  signin: "main/{signin,classes,school,setup,app}",
  review: "{shared/chat,main/review,materials}",
}[process.env.VL_TEST_PART ?? ""] ?? "{shared,main,island,freeze,materials,tests}";

// The page build settings, taken by name only: nothing else of the builder's environment reaches
// the pages. An unset or empty setting stays undefined, which the pages read as missing.
const settingNames = [
  "API_BASE_URL",
  "AUTH_URL",
  "AUTH_PUBLISHABLE_KEY",
  "CRASH_REPORT_DSN",
  "UPDATES",
] as const;

function settingDefines(): Record<string, string> {
  const defines: Record<string, string> = {};
  for (const name of settingNames) {
    const value = process.env[name];
    defines[`import.meta.env.${name}`] = value ? JSON.stringify(value) : "undefined";
  }
  return defines;
}

// A release build fails closed: without a valid API base (or with any malformed setting) there is
// no build. Only a development build (the dev server, or --mode development) may fall back to a
// local server.
function checkSettings(development: boolean): void {
  readBuildSettings(Object.fromEntries(settingNames.map((n) => [n, process.env[n]])), development);
}

// The webviews read WOFF2, so the math fonts' older WOFF and TrueType copies stay out of the
// embedded assets.
const mathFontsWoff2Only: Plugin = {
  name: "vl-math-fonts-woff2-only",
  enforce: "pre",
  transform(code, id) {
    if (!/[\\/]katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id)) return null;
    return code.replace(/,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\("(?:woff|truetype)"\)/g, "");
  },
};

export default defineConfig(({ command, mode }) => {
  if (command === "build") checkSettings(mode === "development");
  return config;
});

const config = {
  root,
  base: "/",
  plugins: [react(), tailwindcss(), mathFontsWoff2Only],
  define: settingDefines(),
  // A prefix no setting uses, so that Vite exposes no other variable of the environment.
  envPrefix: "VL_PAGE_",
  build: {
    outDir: "dist",
    // The policy's font-src admits only the program's own origin, so nothing may become a data: URL.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The materials chunk carries the PDF reader (about 1.7 MB) and is fetched only on a dropped file.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: {
        index: page("index.html"),
        mascot: page("mascot.html"),
        freeze: page("freeze.html"),
        // Its own chunk, fetched only when a page first imports it.
        materials: page("materials/index.ts"),
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  // Unit tests sit beside their modules as *.test.ts (Node) and *.test.tsx (components, in jsdom).
  test: {
    setupFiles: ["tests/support/setup.ts"],
    // A test's own waits bound what it expects; this bound only keeps a loaded machine (the native
    // build and the real-program tests beside it) from failing a test that is merely slow to start.
    testTimeout: 30_000,
    projects: [
      {
        extends: true,
        test: {
          name: "node",
          include: [`${sources}/**/*.test.ts`],
          exclude: ["tests/**/*.browser.test.ts"],
          environment: "node",
        },
      },
      { extends: true, test: { name: "dom", include: [`${sources}/**/*.test.tsx`], environment: "jsdom" } },
    ],
  },
} satisfies UserConfig;
