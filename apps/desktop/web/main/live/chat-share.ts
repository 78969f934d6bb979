import { createStore, type StoreApi } from "zustand/vanilla";
import type { Settings } from "../../shared/platform/settings";

// The chat's share of the live view's body in the side and mini layouts, kept in the device
// settings' `liveChatShare` (null: automatic). Nothing is written before the stored shares were
// read, so a change made meanwhile never overwrites the other layout's share with a default.

export type ShareLayout = "side" | "mini";
export type Shares = Record<ShareLayout, number | null>;

const ignore = () => undefined;

export class ChatShares {
  readonly store: StoreApi<Shares> = createStore<Shares>(() => ({ side: null, mini: null }));
  private read = false;
  private changed: Partial<Shares> = {};
  private disposed = false;

  constructor(
    private readonly settings: Pick<Settings, "read" | "write"> | undefined,
    private readonly tap: (action: string) => void,
  ) {}

  load(): void {
    if (!this.settings) return;
    void this.settings.read().then((stored) => {
      if (this.disposed) return;
      this.read = true;
      const next = { ...stored.liveChatShare, ...this.changed };
      this.store.setState(next, true);
      if (Object.keys(this.changed).length > 0) this.write(next);
      this.changed = {};
    });
  }

  // One change of a layout's share (a drag released, a key, automatic again).
  set(layout: ShareLayout, share: number | null): void {
    const now = this.store.getState();
    if (now[layout] === share) return;
    const next = { ...now, [layout]: share };
    this.store.setState(next, true);
    this.tap("chat_resize");
    if (this.read) this.write(next);
    else this.changed[layout] = share;
  }

  private write(shares: Shares): void {
    this.settings?.write({ liveChatShare: { side: shares.side, mini: shares.mini } }).catch(ignore);
  }

  dispose(): void {
    this.disposed = true;
  }
}
