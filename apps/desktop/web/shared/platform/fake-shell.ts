import type { PageIpc, Unlisten } from "./transport";

// An in-memory native shell for tests and for pages opened in a plain browser. It offers the same
// page interface as the real shell (one per window label), keeps a secure store, broadcasts page
// events to every window, logs every call and lets a test answer any command its own way.
//
// It imports nothing at run time, so that browser tests can bundle it into an init script.

export interface FakeCall {
  window: string;
  command: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, window: string) => unknown;

interface Listener {
  id: number;
  window: string;
  event: string;
  callback: (message: { event: string; payload: unknown }) => void;
}

export class FakeShell {
  readonly store = new Map<string, string>();
  readonly calls: FakeCall[] = [];
  readonly opened: string[] = [];
  // While true, listen confirmations wait for confirmListens().
  holdListens = false;

  private handlers = new Map<string, FakeHandler>();
  private listeners: Listener[] = [];
  private held: (() => void)[] = [];
  private nextId = 1;

  constructor() {
    this.handle("secure_get", ({ key }) => this.store.get(String(key)) ?? null);
    this.handle("secure_set", ({ key, value }) => {
      this.store.set(String(key), String(value));
      return null;
    });
    this.handle("secure_delete", ({ key }) => {
      this.store.delete(String(key));
      return null;
    });
    this.handle("plugin:event|emit", ({ event, payload }) => {
      this.emit(String(event), payload ?? null);
      return null;
    });
    this.handle("plugin:event|emit_to", ({ target, event, payload }) => {
      this.emit(String(event), payload ?? null, String(target));
      return null;
    });
    this.handle("plugin:window|is_visible", () => true);
    this.handle("plugin:opener|open_url", ({ url }) => {
      this.opened.push(String(url));
      return null;
    });
    this.handle("plugin:app|version", () => "0.1.33");
    this.handle("smoke_record_seconds", () => null);
    this.handle("login_item_get", () => false);
    this.handle("microphones", () => []);
  }

  // Answers `command` with the handler's result; a thrown value or a rejected promise fails it.
  handle(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  // The page interface of one window.
  window(label: string): PageIpc {
    return {
      label,
      invoke: (command, args) => this.invoke(label, command, args),
      listen: (event, callback) => this.listen(label, event, callback),
    };
  }

  // A native event, to every window or to one.
  emit(event: string, payload: unknown, target?: string): void {
    for (const l of [...this.listeners]) {
      if (l.event !== event || (target !== undefined && l.window !== target)) continue;
      if (!this.listeners.includes(l)) continue;
      l.callback({ event, payload });
    }
  }

  listenerCount(event: string, window?: string): number {
    return this.listeners.filter((l) => l.event === event && (window === undefined || l.window === window)).length;
  }

  commands(command?: string): FakeCall[] {
    return this.calls.filter((c) => !c.command.startsWith("plugin:event|listen") &&
      !c.command.startsWith("plugin:event|unlisten") && (command === undefined || c.command === command));
  }

  confirmListens(): void {
    const held = this.held;
    this.held = [];
    for (const go of held) go();
  }

  private async invoke(window: string, command: string, args: unknown): Promise<unknown> {
    const record = (args && typeof args === "object" ? args : {}) as Record<string, unknown>;
    this.calls.push({ window, command, args: record });
    await Promise.resolve();
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return await handler(record, window);
  }

  private async listen(
    window: string,
    event: string,
    callback: Listener["callback"],
  ): Promise<Unlisten> {
    this.calls.push({ window, command: "plugin:event|listen", args: { event } });
    if (this.holdListens) await new Promise<void>((resolve) => this.held.push(resolve));
    else await Promise.resolve();
    const listener: Listener = { id: this.nextId++, window, event, callback };
    this.listeners.push(listener);
    return async () => {
      this.calls.push({ window, command: "plugin:event|unlisten", args: { event, eventId: listener.id } });
      this.listeners = this.listeners.filter((l) => l !== listener);
      return null;
    };
  }
}

declare global {
  interface Window {
    __VL_FAKE__?: FakeShell;
  }
}

// For a browser test's init script: gives the page a fake shell as its page interface.
export function installFakeShell(label: string): FakeShell {
  const shell = new FakeShell();
  Object.defineProperty(window, "__VL_FAKE__", { value: shell });
  Object.defineProperty(window, "__VL_IPC__", { value: shell.window(label) });
  return shell;
}
