// The one seam between the pages and the native side. In the program it is the shell's page
// interface, window.__VL_IPC__, which the shell injects into every page before the page's scripts;
// in tests and in a plain browser it is the in-memory shell of fake-shell.ts, which offers the same
// interface. Nothing else in the pages touches either.

export type Unlisten = () => Promise<unknown>;

// The shell's page interface as it stands.
export interface PageIpc {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (message: { event: string; payload: unknown }) => void): Promise<Unlisten>;
  readonly label: string;
}

export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  // This window's label ("main", "mascot" or "freeze").
  readonly label: string;
}

// Native failures arrive as the error value the command gave (a plain text for the program's own
// commands); callers see an Error whose message is that text.
export function nativeError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === "string" ? value : JSON.stringify(value) ?? String(value));
}

export function ipcTransport(ipc: PageIpc): Transport {
  return {
    label: ipc.label,
    invoke: (command, args) =>
      ipc.invoke(command, args ?? {}).catch((error: unknown) => {
        throw nativeError(error);
      }),
    listen: (event, handler) =>
      ipc.listen(event, (message) => handler(message.payload)).catch((error: unknown) => {
        throw nativeError(error);
      }),
  };
}

declare global {
  interface Window {
    __VL_IPC__?: PageIpc;
  }
}

// The page's transport: the shell's interface when there is one. Without it (a page opened in a
// plain browser) every call fails with one clear text, so that nothing pretends to work.
export function pageTransport(): Transport {
  const ipc = typeof window === "undefined" ? undefined : window.__VL_IPC__;
  if (ipc) return ipcTransport(ipc);
  const none = () => Promise.reject(new Error("no native shell"));
  return { label: "main", invoke: none, listen: none };
}
