export const microphonePrivacy = {
  windows: "ms-settings:privacy-microphone",
  macos: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
} as const;

// The links the pages may hand to the system: web links, and the two microphone privacy pages.
// The scheme is sent in lower case, as the shell's opener matches it.
export function webLink(url: string): string | null {
  const scheme = /^(https?):\/\//i.exec(url);
  if (scheme) return scheme[1]!.toLowerCase() + url.slice(scheme[1]!.length);
  if (url === microphonePrivacy.windows || url === microphonePrivacy.macos) return url;
  return null;
}
