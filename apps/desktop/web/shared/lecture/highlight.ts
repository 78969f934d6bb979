// The first case-insensitive match of `key` in `text`, as the pieces before, of and after it. A
// plain search: the key is the service's text and never becomes a pattern.
export function highlight(text: string, key: string | null | undefined): [string, string, string] | null {
  if (!key) return null;
  const lower = text.toLowerCase();
  // Lower-casing may change a text's length (a few letters do); then only an exact match is safe.
  const at = lower.length === text.length ? lower.indexOf(key.toLowerCase()) : text.indexOf(key);
  if (at < 0 || key.length === 0) return null;
  return [text.slice(0, at), text.slice(at, at + key.length), text.slice(at + key.length)];
}
