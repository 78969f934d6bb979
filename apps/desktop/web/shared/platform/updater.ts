import { z } from "../zod";
import { checked } from "./records";
import type { Transport } from "./transport";

// The shell's updater, process and version plugins as the main page's update client drives them.
// Handles name objects the shell keeps for the page (an update found, its downloaded bytes) until
// they are used or closed.

export const updateFound = z.object({ rid: z.number().int().min(0), version: z.string().min(1) }).nullable();
export type UpdateFound = NonNullable<z.infer<typeof updateFound>>;

const handle = z.number().int().min(0);

export interface UpdaterPlugin {
  check(): Promise<UpdateFound | null>;
  // The handle of the downloaded bytes.
  download(update: number): Promise<number>;
  install(update: number, bytes: number): Promise<void>;
  restart(): Promise<void>;
  version(): Promise<string>;
}

export function updaterPlugin(t: Transport): UpdaterPlugin {
  return {
    check: () => t.invoke("plugin:updater|check").then(checked(updateFound, "plugin:updater|check")),
    download: (rid) => t.invoke("plugin:updater|download", { rid }).then(checked(handle, "plugin:updater|download")),
    install: (rid, bytesRid) => t.invoke("plugin:updater|install", { rid, bytesRid }).then(() => undefined),
    restart: () => t.invoke("plugin:process|restart").then(() => undefined),
    version: () => t.invoke("plugin:app|version").then(checked(z.string().min(1), "plugin:app|version")),
  };
}
