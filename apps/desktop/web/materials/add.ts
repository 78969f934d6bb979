import { ApiError, Q, type ApiClient } from "../shared/api";
import { extractWords } from "./extract";
import { limits } from "./limits";
import type { DropProblem } from "./problems";
import { declaredKind } from "./sniff";
import { titleFromName } from "./title";
import type { AddResult } from "./types";

export type MaterialApi = Pick<ApiClient, "addMaterial">;

const notAdded = (why: DropProblem): AddResult => ({ kind: "not-added", why });

// What a refused call means for the student: the service's 413 and 404, a network failure (the
// transport's TypeError), or anything else.
function refusal(error: unknown): DropProblem {
  if (error instanceof ApiError) return error.status === 413 ? "full" : error.status === 404 ? "no_class" : "failed";
  if (error instanceof TypeError) return "offline";
  return "failed";
}

async function add(api: MaterialApi, classId: string, file: File): Promise<AddResult> {
  const declared = declaredKind(file.type, file.name);
  if (declared === null) return notAdded("not_supported");
  if (file.size > limits.fileBytes) return notAdded("too_big");
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return notAdded("failed");
  }
  const read = await extractWords(bytes, declared);
  if (read.kind === "not-a-file" || read.unreadable === "unsupported") return notAdded("not_supported");
  if (read.unreadable !== null) return notAdded(read.unreadable);
  const title = titleFromName(file.name);
  const material = Q.material.safeParse({ class_id: classId, title, kind: read.kind, url: null, pages: read.pages });
  if (!material.success) return notAdded("failed");
  try {
    const added = await api.addMaterial(material.data);
    return { kind: "added", deckId: added.id, title: material.data.title, material: read.kind, pages: added.pages };
  } catch (error) {
    return notAdded(refusal(error));
  }
}

// Reads a dropped file and adds its words to the class. Never rejects: every problem, a fault of
// the readers included, is a "not-added" with its reason.
export async function addDroppedFile(api: MaterialApi, classId: string, file: File): Promise<AddResult> {
  try {
    return await add(api, classId, file);
  } catch {
    return notAdded("failed");
  }
}
