import type { Deck } from "../../../shared/api";
import type { LectureScript, Outgoing, Pass, PassContext, Step } from "./live";

// The lecture `make run` plays: a professor on eigenvalues, her words a little after she says them
// (words while she speaks, the line once she has finished it), the slides she moves through, a
// card when she calls the student by name, and one when somebody asks the room a question. It
// plays over and over for as long as the recording runs, each pass later on the timeline.

export interface Line {
  // From the start of the pass.
  atMs: number;
  speaker: "S1" | "S2";
  text: string;
}

// Words come at about three a second (at pace 1).
const wordMs = 330;

// The words of a line as the transcription gives them: the first half while it is spoken, then
// the whole line as final once it ends.
export function lineSteps(line: Line, startMs: number, segment: string, studentName: string | null, pace = 1): Step[] {
  const start = startMs + Math.round(line.atMs * pace);
  const end = start + Math.round(line.text.split(/\s+/).length * wordMs * pace);
  const who = line.speaker === "S1"
    ? { speaker: "S1", role: "professor" as const }
    : { speaker: "S2", role: "student" as const, ...(studentName ? { name: studentName } : {}) };
  const words = line.text.split(/\s+/);
  const half = words.slice(0, Math.ceil(words.length / 2)).join(" ");
  return [
    { atMs: Math.round((start + end) / 2), message: { type: "tokens", tokens: [{ text: half, start_ms: start, end_ms: Math.round((start + end) / 2), is_final: false, segment_id: segment, ...who }] } },
    { atMs: end, message: { type: "tokens", tokens: [{ text: line.text, start_ms: start, end_ms: end, is_final: true, segment_id: segment, ...who }] } },
  ];
}

const firstName = (name: string | null) => name?.trim().split(/\s+/)[0] || null;

// `pace` below 1 plays the same lecture faster (the end-to-end tests' lecture).
export function lectureScript(context: PassContext, pace = 1): Pass {
  const name = firstName(context.studentName);
  const called = name ?? "Anyone";
  const lines: Line[] = [
    { atMs: 500, speaker: "S1", text: "Good morning. Today we look at eigenvalues and why they matter." },
    { atMs: 6_000, speaker: "S1", text: "An eigenvector keeps its direction when the matrix acts on it." },
    { atMs: 12_000, speaker: "S1", text: `${called}, what do we call the factor by which it is stretched?` },
    { atMs: 19_000, speaker: "S2", text: "Is it the eigenvalue?" },
    { atMs: 23_000, speaker: "S1", text: "Exactly. The stretch factor is the eigenvalue, lambda." },
    { atMs: 29_000, speaker: "S1", text: "To find them we subtract lambda times the identity and ask when that matrix is singular." },
    { atMs: 37_000, speaker: "S1", text: "Singular means the determinant is zero, which gives the characteristic polynomial." },
    { atMs: 41_500, speaker: "S2", text: "Does every matrix have real eigenvalues?" },
    { atMs: 45_000, speaker: "S1", text: "Who can tell me why a rotation of the plane has no real eigenvalues?" },
    { atMs: 53_000, speaker: "S1", text: "Because no direction stays the same: every vector turns." },
    { atMs: 60_000, speaker: "S1", text: "Take the two by two matrix with rows two one and one two." },
    { atMs: 66_000, speaker: "S1", text: "Its polynomial is lambda squared minus four lambda plus three, so the eigenvalues are one and three." },
    { atMs: 75_000, speaker: "S1", text: "Check that with the trace and the determinant: four and three." },
    { atMs: 82_000, speaker: "S1", text: "For Friday, problem set three covers exactly this, sections five one and five two." },
  ];
  const at = (ms: number) => context.startMs + Math.round(ms * pace);
  const steps: Step[] = lines.flatMap((line, i) => lineSteps(line, context.startMs, `seg-${context.pass}-${i + 1}`, context.studentName, pace));

  const roster: Outgoing = {
    type: "roster",
    roster: { S1: { role: "professor", name: null }, S2: { role: "student", name: context.studentName } },
  };
  steps.push({ atMs: at(300), message: roster });
  // The class starts as a lecture, with the class's discussion time still to use, so the student
  // can turn it into a discussion.
  if (context.pass === 0) steps.push({ atMs: at(300), message: { type: "mode", mode: "lecture", reason: "class", discussion_left_s: 600 } });

  // The name card (only for a student whose name the service knows): first while the service is
  // still thinking, then with what to say.
  const nameAt = at(12_000);
  if (name) steps.push(
    { atMs: at(12_900), message: { type: "card", trigger: "name", at_ms: nameAt, concept: "", context: "", fragments: [], lookup: "thinking", name } },
    {
      atMs: at(14_500),
      message: {
        type: "card", trigger: "name", at_ms: nameAt, concept: "Eigenvalue",
        context: "What do we call the factor by which an eigenvector is stretched?",
        fragments: [
          { text: "An eigenvector keeps its direction when the matrix acts on it.", anchor_ms: at(6_000), key: "keeps its direction" },
          { text: "The matrix only stretches it, by a factor.", anchor_ms: at(6_000) },
        ],
        answer: "It is the eigenvalue λ: Av = λv.", key: "eigenvalue", name,
      },
    },
    { atMs: at(20_500), message: { type: "answer", at_ms: nameAt, state: "right", words: "Is it the eigenvalue?" } },
  );

  // A question to the room.
  const askedAt = at(45_000);
  steps.push({
    atMs: at(48_000),
    message: {
      type: "card", trigger: "question", at_ms: askedAt, concept: "Rotations have no real eigenvalues",
      context: "Why does a rotation of the plane have no real eigenvalues?",
      fragments: [{ text: "An eigenvector keeps its direction.", anchor_ms: at(6_000), key: "direction" }],
      answer: "A rotation turns every vector, so no direction stays the same and no real λ fits Av = λv.",
      key: "no direction stays the same", steps: false,
    },
  });

  const deck: Deck | undefined = context.decks[0];
  if (deck) {
    if (context.pass === 0) {
      steps.push({ atMs: at(200), message: { type: "slides", decks: context.decks.slice(0, 8), picked_by: "guess" } });
    }
    for (const [ms, n] of [[400, 1], [6_000, 2], [29_000, 3], [82_000, 4]] as const) {
      if (deck.pages === null || n <= deck.pages) steps.push({ atMs: at(ms), message: { type: "slide_now", deck_id: deck.id, n, title: null } });
    }
  }
  return { steps, lengthMs: Math.round(90_000 * pace) };
}

// The same lecture four times as fast, played once, with the name card as its one card.
export const quickLecture: LectureScript = (context) => {
  if (context.pass > 0) return null;
  const pass = lectureScript(context, 0.25);
  return { ...pass, steps: pass.steps.filter((s) => s.message.type !== "card" || s.message.trigger === "name") };
};

// The quick lecture, after which the class is over: the session says so a moment after the last
// line, stopping by itself five minutes later, and asks again five seconds into a keep going.
export const quickLectureThenClassOver: LectureScript = (context) => {
  const pass = quickLecture(context);
  return pass && { ...pass, classOver: { atMs: context.startMs + pass.lengthMs + 500, stopsInMs: 5 * 60_000, againMs: 5_000 } };
};

// Three hours of the lecture already said, heard within the recording's first minute, and then the
// lecture going on from there (the benchmarks' long transcript). The words said before keep their
// own times, so the transcript holds what three hours of speech make of it; its cards are left
// out. Later passes go on from three hours, each heard as the audio reaches it.
export const LONG_LECTURE_MS = 3 * 60 * 60_000;
const LONG_HEARD_MS = 60_000;
const PASS_MS = 90_000;

export const longLecture: LectureScript = (context) => {
  if (context.pass === 0) {
    const said: Step[] = [];
    for (let k = 0; k * PASS_MS < LONG_LECTURE_MS; k++) {
      const pass = lectureScript({ ...context, pass: k, startMs: context.startMs + k * PASS_MS });
      said.push(...pass.steps.filter((s) => s.message.type !== "card" && s.message.type !== "answer"));
    }
    said.sort((a, b) => a.atMs - b.atMs);
    const steps = said.map((s, i) => ({ ...s, atMs: context.startMs + Math.floor((i * LONG_HEARD_MS) / said.length) }));
    return { steps, lengthMs: LONG_HEARD_MS };
  }
  const ahead = LONG_LECTURE_MS - LONG_HEARD_MS;
  const pass = lectureScript({ ...context, startMs: context.startMs + ahead });
  return { ...pass, steps: pass.steps.map((s) => ({ ...s, atMs: s.atMs - ahead })) };
};

// The lectures a stand-in started on its own (`make run`, the end-to-end tests) may play, by name.
export const lectures: Record<string, LectureScript> = {
  lecture: lectureScript,
  quick: quickLecture,
  "quick-over": quickLectureThenClassOver,
  long: longLecture,
};
