import type { Class, Deck, Lecture, LectureCard, LectureSlides, Name, Notes, Segment } from "../../../shared/api";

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
  [95_000, "professor", "Let us find them. We subtract lambda times the identity and ask when that matrix is singular."],
  [101_000, "professor", "Singular means the determinant is zero. That gives the characteristic polynomial."],
  [160_000, "professor", "Take the two by two matrix with rows two one and one two. Its polynomial is lambda squared minus four lambda plus three."],
  [170_000, "professor", "So the eigenvalues are one and three -- check that with the trace and the determinant."],
  [240_000, "student", "Does every matrix have real eigenvalues?"],
  [246_000, "professor", "No. A rotation of the plane has none: no direction stays the same."],
  [330_000, "professor", "For Friday, problem set three covers exactly this, sections five one and five two."],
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

const idea = (title: string, at_ms: number, text: string, rule: string, example: string, watch_out: string) =>
  ({ title, at_ms, idea: text, rule, example, matrix: [], watch_out, builds_on: [] });

export const notes: Notes = {
  title: "Eigenvalues",
  summary: "What eigenvectors and eigenvalues are, and how to find them.",
  ideas: [
    idea("Eigenvectors keep their direction", 14_000, "A matrix may only stretch some vectors.", "Av = λv", "A diagonal matrix stretches the axes.", "The zero vector does not count."),
    {
      ...idea("The characteristic polynomial", 95_000, "Eigenvalues are where A − λI is singular.", "det(A − λI) = 0",
        "The matrix with rows 2 1 and 1 2 gives λ² − 4λ + 3.", "Subtract λ only on the diagonal."),
      matrix: [["2", "1"], ["1", "2"]],
    },
    idea("Not every matrix has real eigenvalues", 240_000, "A rotation keeps no direction.", "", "", ""),
  ],
  check: [
    { question: "What is an eigenvalue?", answer: "The factor by which an eigenvector is stretched." },
    { question: "What are the eigenvalues of the matrix with rows 2 1 and 1 2?", answer: "One and three." },
  ],
  terms: [
    { term: "Eigenvalue", definition: "The stretch factor λ in Av = λv.", at_ms: 18_200 },
    { term: "Characteristic polynomial", definition: "det(A − λI) as a polynomial in λ.", at_ms: 101_000 },
    { term: "Trace", definition: "The sum of the diagonal, and of the eigenvalues.", at_ms: 170_000 },
  ],
  alerts: [{ text: "For Friday, problem set three covers exactly this", anchor_ms: 330_000, what: "Problem set 3", when: "Friday" }],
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
    markers: [{ id: "marker-1", at_ms: 162_000, provisional: "Lost at the polynomial", final: null, anchors_ms: [160_000] }],
    cards: [{ id: "card-1", trigger: "question", at_ms: 240_000, concept: "Real eigenvalues", context: "Asked the room", substance: [] }],
  };
}

export const firstDeck: Deck = {
  id: "own:5b1f3c1e-8a3d-4c53-9d5e-2f0b9b7c1a20",
  title: "Lecture 5 - Eigenvalues",
  module: "Week 5",
  kind: "slides",
  pages: 4,
  readable: true,
  source: "own",
  url: null,
  lecture: 5,
};

// The pages of each deck, and where each came up in a lecture with what was said over it.
export const deckPages: Record<string, { n: number; title: string | null; text: string }[]> = {
  [firstDeck.id]: [
    { n: 1, title: "Eigenvalues", text: "Lecture 5\nLinear Algebra" },
    { n: 2, title: "Eigenvectors", text: "Av = λv\nThe direction stays\nOnly the length changes" },
    { n: 3, title: "Finding them", text: "det(A − λI) = 0\nA polynomial of degree n" },
    { n: 4, title: null, text: "Problem set 3: sections 5.1 and 5.2" },
  ],
};

export function lectureSlidesOf(lectureId: string, decks: Deck[]): LectureSlides {
  const came: Record<string, Record<number, { at_ms: number; said: { at_ms: number; text: string }[] }>> =
    lectureId === "lecture-eigenvalues"
      ? {
          [firstDeck.id]: {
            1: { at_ms: 0, said: [{ at_ms: 0, text: "Today we look at eigenvalues and why they matter." }] },
            2: { at_ms: 6_500, said: [{ at_ms: 6_500, text: "An eigenvector keeps its direction when the matrix acts on it." }] },
            3: { at_ms: 95_000, said: [{ at_ms: 101_000, text: "Singular means the determinant is zero." }] },
          },
        }
      : {};
  return {
    decks: decks.map((deck) => ({ deck, picked_by: "student" as const })),
    slides: decks.flatMap((deck) =>
      (deckPages[deck.id] ?? []).map((p) => {
        const at = came[deck.id]?.[p.n];
        return { deck_id: deck.id, n: p.n, title: p.title, text: p.text, notes: null, at_ms: at?.at_ms ?? null, said: at?.said ?? [] };
      })),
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
