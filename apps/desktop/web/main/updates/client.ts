import type { LaunchRecord, SecureStore, UpdaterPlugin, Updates } from "../../shared/platform";

// The main window's update client: finds and downloads an update (one check at a time), installs
// it and restarts into it, and tells what this start is (its version, the one before, and a
// version whose install did not come up).

export const lastVersionKey = "vl.last-version";
export const installingKey = "vl.installing";

interface Downloaded {
  update: number;
  bytes: number;
  version: string;
}

export class UpdateClient implements Updates {
  private downloaded: Downloaded | null = null;
  private running: Promise<string | null> | null = null;
  private told: ((version: string) => void)[] = [];
  private found: string | null = null;
  private launch: Promise<LaunchRecord | null> | null = null;

  constructor(
    private readonly updater: UpdaterPlugin,
    private readonly store: SecureStore,
  ) {}

  check(onFound?: (version: string) => void): Promise<string | null> {
    if (onFound) {
      if (this.running && this.found !== null) onFound(this.found);
      else this.told.push(onFound);
    }
    if (this.running) return this.running;
    this.running = this.look().finally(() => {
      this.running = null;
      this.told = [];
      this.found = null;
    });
    return this.running;
  }

  async restart(shouldContinue: () => boolean): Promise<void> {
    const update = this.downloaded;
    if (!update || !shouldContinue()) return;
    await this.store.set(installingKey, update.version).catch(() => undefined);
    await this.updater.install(update.update, update.bytes);
    await this.updater.restart();
  }

  launched(): Promise<LaunchRecord | null> {
    this.launch ??= this.readLaunch().catch(() => null);
    return this.launch;
  }

  private async look(): Promise<string | null> {
    try {
      if (this.downloaded) return this.downloaded.version;
      const found = await this.updater.check();
      if (!found) return null;
      this.found = found.version;
      for (const tell of this.told) tell(found.version);
      const bytes = await this.updater.download(found.handle);
      this.downloaded = { update: found.handle, bytes, version: found.version };
      return found.version;
    } catch {
      return null;
    }
  }

  private async readLaunch(): Promise<LaunchRecord> {
    const version = await this.updater.version();
    const [previous, installing] = await Promise.all([this.store.get(lastVersionKey), this.store.get(installingKey)]);
    await Promise.all([this.store.set(lastVersionKey, version), this.store.delete(installingKey)]);
    return { version, previous, failed: installing !== null && installing !== version ? installing : null };
  }
}

export interface Tapping {
  tap(action: "update_restart"): void;
  flush(): Promise<void>;
}

// Before restarting into an update: the usage action and the events still waiting. The flush
// gives up after its own bound, so a stalled send never holds the restart.
export function withUsage(client: Updates, usage: Tapping | null): Updates {
  if (!usage) return client;
  return {
    check: (onFound) => client.check(onFound),
    launched: () => client.launched(),
    restart: async (shouldContinue) => {
      usage.tap("update_restart");
      await usage.flush().catch(() => undefined);
      await client.restart(shouldContinue);
    },
  };
}
