import type { Class, Lecture, LectureCard, Name, Notes, Segment } from "../../../shared/api";

// What the stand-in service holds when it starts: one class with a weekly schedule and one ended
// lecture with a short transcript and notes, enough for every screen to have something to show.

export const firstClass: Class = {
  id: "class-linear-algebra",
  name: "Linear Algebra",
  venue: "room",
  schedule: {
    days: ["mon", "wed"],
    start: "09:00",
    end: "10:15",
    time_zone: "Europe/Berlin",
    semester_start: "2026-10-12",
    semester_end: "2027-02-12",
  },
  color: "violet",
  symbol: "math",
  mode: "lecture",
  tone: "natural",
};

const lines: [number, Segment["role"], string][] = [
  [0, "professor", "Good morning. Today we look at eigenvalues and why they matter."],
  [6_500, "professor", "An eigenvector keeps its direction when the matrix acts on it."],
  [14_000, "student", "So the matrix only stretches it?"],
  [18_200, "professor", "Exactly, and the stretch factor is the eigenvalue."],
];

export function segments(): Segment[] {
  return lines.map(([start, role, text], i) => ({
    id: `seg-${i + 1}`,
    seq: i,
    start_ms: start,
    end_ms: start + 5_000,
    speaker: role === "professor" ? "S1" : "S2",
    role,
    student_name: role === "student" ? "Ada" : null,
    text,
    is_final: true,
  }));
}

export const notes: Notes = {
  title: "Eigenvalues",
  summary: "What eigenvectors and eigenvalues are, and how to find them.",
  ideas: [
    {
      title: "Eigenvectors keep their direction",
      at_ms: 6_500,
      idea: "A matrix may only stretch some vectors.",
      rule: "Av = λv",
      example: "A diagonal matrix stretches the axes.",
      matrix: [],
      watch_out: "The zero vector does not count.",
      builds_on: [],
    },
  ],
  check: [{ question: "What is an eigenvalue?", answer: "The factor by which an eigenvector is stretched." }],
  terms: [{ term: "Eigenvalue", definition: "The stretch factor λ in Av = λv.", at_ms: 18_200 }],
  alerts: [],
};

export function firstLecture(): Lecture {
  return {
    id: "lecture-eigenvalues",
    class_id: firstClass.id,
    date: "2026-12-14",
    status: "ended",
    source_user_id: null,
    segments: segments(),
    notes,
    wrap: null,
    markers: [],
    cards: [],
  };
}

export function lectureCard(lecture: Lecture): LectureCard {
  const last = lecture.segments.at(-1);
  return {
    id: lecture.id,
    date: lecture.date,
    status: lecture.status,
    duration_ms: last ? last.end_ms : 0,
    opening: lecture.segments[0]?.text ?? null,
    title: lecture.notes?.title ?? null,
    class_id: lecture.class_id,
    about: lecture.notes?.summary ?? null,
    idea_count: lecture.notes?.ideas.length ?? null,
    term_count: lecture.notes?.terms.length ?? null,
  };
}

export const noName: Name = { name: null };
export const termsVersion = "2026-10-12";
