import { lazy, Suspense } from "react";
import type { MarkdownProps } from "./Markdown";

// The Markdown and math typesetting (about half of the main page's script) sit in a chunk of their
// own, fetched the first time an answer may show, so that the page's start does not wait for them.
// Until it has come, an answer shows as its plain text.

type Module = typeof import("./Markdown");
let loaded: Module | null = null;
let loading: Promise<Module> | null = null;

export function loadMarkdown(): Promise<Module> {
  loading ??= import("./Markdown").then(
    (m) => (loaded = m),
    (e: unknown) => {
      loading = null; // a later answer tries again
      throw e;
    },
  );
  return loading;
}

const Pending = lazy(() => loadMarkdown().then((m) => ({ default: m.Markdown })));

export function Markdown(props: MarkdownProps) {
  if (loaded) return <loaded.Markdown {...props} />;
  return (
    <Suspense fallback={<p className="whitespace-pre-wrap">{props.markdown}</p>}>
      <Pending {...props} />
    </Suspense>
  );
}

export type { MarkdownProps };
