import type { Os } from "./records";

// The program stands in for its Windows build on every system but macOS, so anything that does
// not say "Mac" takes the Windows behaviour (pill look, Ctrl chords, the Windows privacy address).
export function osFromUserAgent(userAgent: string): Os {
  return userAgent.includes("Mac") ? "macos" : "windows";
}
