/// <reference types="vite/client" />

// The page build settings. CMake passes them from the same cache variables that feed the native
// security policy, so the hosts the pages call and the hosts the policy admits cannot disagree.
interface ImportMetaEnv {
  readonly API_BASE_URL?: string;
  readonly AUTH_URL?: string;
  readonly AUTH_PUBLISHABLE_KEY?: string;
  readonly CRASH_REPORT_DSN?: string;
  readonly UPDATES?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
