import type { Archive } from "./zip";
import { parseXml } from "./xml";

// The relationships of a part: from its id to the part it names inside the archive and the last
// segment of its type ("slide", "notesSlide", "officeDocument"...). External targets are left out.
export interface Relationship {
  target: string;
  type: string;
}

// "_rels/<name>.rels" beside the part; the package's own relationships belong to the part "".
export function relsName(part: string): string {
  const slash = part.lastIndexOf("/");
  return `${part.slice(0, slash + 1)}_rels/${part.slice(slash + 1)}.rels`;
}

// A target resolved against the folder of its part: "/" starts at the archive's root, "." and
// ".." are followed (never above the root).
export function resolveTarget(part: string, target: string): string {
  const base = target.startsWith("/") ? [] : part.split("/").slice(0, -1);
  for (const segment of target.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") base.pop();
    else base.push(segment);
  }
  return base.join("/");
}

export function readRelationships(archive: Archive, part: string): Map<string, Relationship> {
  const rels = new Map<string, Relationship>();
  const xml = archive.text(relsName(part));
  if (xml === null) return rels;
  for (const r of parseXml(xml).collect(new Set(["Relationship"]))) {
    const id = r.attr("Id");
    const target = r.attr("Target");
    if (id === undefined || target === undefined) continue;
    if ((r.attr("TargetMode") ?? "").toLowerCase() === "external") continue;
    const type = (r.attr("Type") ?? "").split("/").pop() ?? "";
    if (!rels.has(id)) rels.set(id, { target: resolveTarget(part, target), type });
  }
  return rels;
}
