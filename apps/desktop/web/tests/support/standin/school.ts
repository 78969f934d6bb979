import { randomUUID } from "node:crypto";
import type { Class, LmsCourse, LmsStatus } from "../../../shared/api";
import { Answer } from "./http";

// The school import as the stand-in plays it, and the pages a browser opens from the program: the
// terms and privacy pages, and the pairing step that stands in for the browser extension. "Allow"
// on the pairing page pairs a made-up Canvas school with three courses and sends the browser on
// to the program's "velmora://canvas/done" link, as the extension would.

const origin = "https://school.instructure.test";

export const pairedCourses = (): LmsCourse[] => [
  course("c-201", "Linear Algebra", "MATH 201", ["Dr. Ruiz"], true),
  course("c-110", "General Chemistry", "CHEM 110", ["Dr. Okafor", "Dr. Lind"], true),
  course("c-090", "Academic Writing", "ENGL 090", ["Ms. Park"], false),
];

function course(lmsId: string, name: string, code: string, teachers: string[], current: boolean): LmsCourse {
  return {
    lms_id: lmsId, name: `${code}: ${name}`, suggested_name: name, code, term: current ? "Fall 2026" : "Spring 2026",
    teachers, schedule: null, current, also: [], class_id: null, match_class_id: null, upcoming: 0, items: 0,
  };
}

export const unpaired = (): LmsStatus => ({ paired: false, lms: null, origin: null, last_sync_at: null, courses: [] });

export class SchoolStandIn {
  status: LmsStatus = unpaired();
  // Pairing pages handed out and not yet used.
  private readonly pairings = new Set<string>();

  reset(): void {
    this.status = unpaired();
    this.pairings.clear();
  }

  // A pairing page's address on the host the program reached the stand-in by.
  pairingUrl(host: string | undefined): string {
    const token = randomUUID();
    this.pairings.add(token);
    return `http://${host ?? "localhost"}/pair/${token}`;
  }

  pair(): void {
    this.status = { paired: true, lms: "canvas", origin, last_sync_at: new Date().toISOString(), courses: pairedCourses() };
  }

  // The courses asked for become classes (or join the class named), and show as added.
  import(courses: { lms_id: string; name: string; class_id?: string | null | undefined }[], made: (name: string) => Class): Class[] | null {
    if (!this.status.paired) return null;
    const classes: Class[] = [];
    for (const wanted of courses) {
      const found = this.status.courses.find((c) => c.lms_id === wanted.lms_id);
      if (!found) continue;
      const cls = made(wanted.name);
      found.class_id = cls.id;
      classes.push(cls);
    }
    return classes;
  }

  sync(): void {
    if (this.status.paired) this.status = { ...this.status, last_sync_at: new Date().toISOString() };
  }

  // The browser's pages: "/terms", "/privacy", "/pair/<token>" (GET shows it, POST is "Allow").
  page(method: string, segments: string[]): Answer | null {
    const [head, token] = segments;
    if (method === "GET" && segments.length === 1 && head === "terms") return html("Terms", termsText);
    if (method === "GET" && segments.length === 1 && head === "privacy") return html("Privacy Policy", privacyText);
    if (head !== "pair" || segments.length !== 2 || token === undefined) return null;
    if (!this.pairings.has(token)) return html("Pairing", "<p>This pairing page has expired. Press Connect in Velmora again.</p>", 404);
    if (method === "GET") {
      return html(
        "Connect your school",
        `<p>The stand-in service plays the browser extension here: it reads the courses of a made-up Canvas school.</p>
<form method="post"><button type="submit">Allow</button></form>`,
      );
    }
    if (method === "POST") {
      this.pairings.delete(token);
      this.pair();
      return new Answer(303, null, "text/html", { location: "velmora://canvas/done" });
    }
    return null;
  }
}

const termsText = "<p>The stand-in service's terms: it keeps everything in memory and forgets it when it stops.</p>";
const privacyText = "<p>The stand-in service's privacy policy: nothing leaves this computer.</p>";

function html(title: string, body: string, status = 200): Answer {
  return new Answer(
    status,
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title} · Velmora stand-in</title></head>` +
      `<body style="font-family:sans-serif;max-width:40rem;margin:3rem auto"><h1>${title}</h1>${body}</body></html>`,
    "text/html; charset=utf-8",
  );
}
