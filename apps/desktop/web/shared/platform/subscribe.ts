import type { Transport, Unlisten } from "./transport";

// Listens to a native event and returns the way to stop at once. Stopping before the shell has
// confirmed the listener removes it as soon as the confirmation comes. `ready` runs once, right
// after the confirmation, unless the page has already stopped.
export function subscribe(
  transport: Transport,
  event: string,
  handler: (payload: unknown) => void,
  ready?: () => void,
): () => void {
  let stopped = false;
  let unlisten: Unlisten | null = null;
  transport
    .listen(event, (payload) => {
      if (!stopped) handler(payload);
    })
    .then(
      (confirmed) => {
        if (stopped) {
          void confirmed().catch(() => undefined);
          return;
        }
        unlisten = confirmed;
        ready?.();
      },
      () => undefined,
    );
  return () => {
    if (stopped) return;
    stopped = true;
    if (unlisten) void unlisten().catch(() => undefined);
  };
}
