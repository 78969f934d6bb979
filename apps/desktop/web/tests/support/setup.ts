import { afterEach } from "vitest";

// Component tests render into jsdom; each test starts from an empty document.
afterEach(async () => {
  if (typeof document === "undefined") return;
  const { cleanup } = await import("@testing-library/react");
  cleanup();
});

// In the page the answers' Markdown is a chunk fetched once a chat may show; component tests have
// it at hand from the start.
if (typeof document !== "undefined") {
  const { loadMarkdown } = await import("../../shared/chat/LazyMarkdown");
  await loadMarkdown();
}
