import { z } from "../zod";
import { checked } from "./records";
import type { Transport } from "./transport";

// The shell's updater, process and version plugins as the main page's update client drives them.
// Handles name objects the shell keeps for the pages (an update found, its verified download) until
// they are used or closed.

const handle = z.number().int().min(0);

export const updateFound = z.object({ handle, version: z.string().min(1) }).nullable();
export type UpdateFound = NonNullable<z.infer<typeof updateFound>>;

const downloaded = z.object({ handle });

export interface UpdaterPlugin {
  check(): Promise<UpdateFound | null>;
  // The handle of the downloaded file; there is one only when its signature verified.
  download(update: number): Promise<number>;
  install(update: number, bytes: number): Promise<void>;
  restart(): Promise<void>;
  version(): Promise<string>;
}

export function updaterPlugin(t: Transport): UpdaterPlugin {
  return {
    check: () => t.invoke("plugin:updater|check").then(checked(updateFound, "plugin:updater|check")),
    download: (update) =>
      t.invoke("plugin:updater|download", { handle: update })
        .then(checked(downloaded, "plugin:updater|download"))
        .then((d) => d.handle),
    install: (update, bytes) => t.invoke("plugin:updater|install", { update, bytes }).then(() => undefined),
    restart: () => t.invoke("plugin:process|restart").then(() => undefined),
    version: () => t.invoke("plugin:app|version").then(checked(z.string().min(1), "plugin:app|version")),
  };
}
