import { z } from "../zod";

// The main page's build settings, read once when the page loads, and the addresses derived from
// the API base. A release build refuses to build without a valid API base (vite.config.ts checks
// the same rules); only a development build falls back to a local server.

export interface BuildSettings {
  apiBaseUrl: string;
  authUrl: string | null;
  authPublishableKey: string | null;
  crashReportDsn: string | null;
  updates: boolean;
}

export const developmentApiBase = "http://localhost:8080";

const absoluteUrl = z.url({ protocol: /^https?$/ });

export interface RawSettings {
  API_BASE_URL?: string | undefined;
  AUTH_URL?: string | undefined;
  AUTH_PUBLISHABLE_KEY?: string | undefined;
  CRASH_REPORT_DSN?: string | undefined;
  UPDATES?: string | undefined;
}

// Checks the settings; a setting of the wrong form is a fault of the build and throws.
export function readBuildSettings(raw: RawSettings, development: boolean): BuildSettings {
  const faults: string[] = [];
  const urlOf = (name: keyof RawSettings, required: boolean): string | null => {
    const value = raw[name];
    if (value === undefined || value === "") {
      if (required) faults.push(`${name} is required`);
      return null;
    }
    if (!absoluteUrl.safeParse(value).success) faults.push(`${name} is not an absolute http(s) address`);
    return value;
  };
  const api = urlOf("API_BASE_URL", !development) ?? developmentApiBase;
  const authUrl = urlOf("AUTH_URL", false);
  const crash = urlOf("CRASH_REPORT_DSN", false);
  const updates = raw.UPDATES;
  if (updates !== undefined && updates !== "" && updates !== "on") faults.push('UPDATES is "on" or unset');
  if (faults.length > 0) throw new Error(`bad build settings: ${faults.join("; ")}`);
  return {
    apiBaseUrl: api,
    authUrl,
    authPublishableKey: raw.AUTH_PUBLISHABLE_KEY ? raw.AUTH_PUBLISHABLE_KEY : null,
    crashReportDsn: crash,
    updates: updates === "on",
  };
}

const trimSlashes = (base: string) => base.replace(/\/+$/, "");

export function addresses(apiBaseUrl: string) {
  const base = trimSlashes(apiBaseUrl);
  return {
    rest: `${base}/v1`,
    session: `${base.replace(/^http/, "ws")}/v1/session`,
    mcp: `${base}/mcp`,
    terms: `${base}/terms`,
    privacy: `${base}/privacy`,
  };
}

// The settings this page was built with.
export function pageBuildSettings(): BuildSettings {
  return readBuildSettings(
    {
      API_BASE_URL: import.meta.env.API_BASE_URL,
      AUTH_URL: import.meta.env.AUTH_URL,
      AUTH_PUBLISHABLE_KEY: import.meta.env.AUTH_PUBLISHABLE_KEY,
      CRASH_REPORT_DSN: import.meta.env.CRASH_REPORT_DSN,
      UPDATES: import.meta.env.UPDATES,
    },
    import.meta.env.DEV,
  );
}
