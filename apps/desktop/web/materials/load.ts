import type { MaterialApi } from "./add";
import type { AddResult } from "./types";

// The way into the materials script from the pages: the script is fetched on the first file and
// kept. A script that cannot be fetched (the program's own origin failing) is tried again on the
// next file.
export { dropProblemText, type DropProblem } from "./problems";
export type { AddResult, MaterialApi };

let script: Promise<typeof import("./index")> | null = null;

export async function addDroppedFile(api: MaterialApi, classId: string, file: File): Promise<AddResult> {
  script ??= import("./index");
  let materials: typeof import("./index");
  try {
    materials = await script;
  } catch {
    script = null;
    return { kind: "not-added", why: "failed" };
  }
  return materials.addDroppedFile(api, classId, file);
}
