import { FakeClock } from "../clock";
import { FakeShell } from "./fake-shell";
import { createPlatform, type Platform, type PlatformOptions } from "./platform";
import type { PageHost } from "./presence";
import { ipcTransport } from "./transport";

// A page host that tests drive by hand: visibility, focus and events.
export class TestHost implements PageHost {
  visible = true;
  focused = true;
  private listeners: { target: string; event: string; listener: (e: Event) => void }[] = [];

  documentVisible = () => this.visible;
  documentFocused = () => this.focused;

  on(target: "window" | "document", event: string, listener: (e: Event) => void): () => void {
    const entry = { target, event, listener };
    this.listeners.push(entry);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== entry);
    };
  }

  fire(target: "window" | "document", event: string, init: Record<string, unknown> = {}): void {
    const e = Object.assign(new Event(event), init);
    for (const l of [...this.listeners]) if (l.target === target && l.event === event) l.listener(e);
  }

  get listening(): number {
    return this.listeners.length;
  }
}

export interface TestWindow {
  platform: Platform;
  host: TestHost;
}

// One window of a fake program: its platform on the shared fake shell.
export function testWindow(
  shell: FakeShell,
  label = "main",
  options: Partial<PlatformOptions> & { clock?: FakeClock } = {},
): TestWindow {
  const host = new TestHost();
  const platform = createPlatform({
    transport: ipcTransport(shell.window(label)),
    userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
    clock: options.clock ?? new FakeClock(),
    host,
    clipboard: null,
    freezePreset: () => undefined,
    ...options,
  });
  return { platform, host };
}
