import { randomUUID } from "node:crypto";
import type { z } from "zod";
import { R, Q } from "../../../shared/api";
import type { Chat, ChatEvent, Class, ConnectedApps, Deck, Lecture, Name, Preferences, Segment, Terms } from "../../../shared/api";
import { firstClass, firstDeck, firstLecture, lectureCard, lectureSlidesOf, noName, termsVersion } from "./fixtures";
import { Answer, empty, failure, record, StreamedAnswer, type Piece, type Request } from "./http";
import { chatAnswerFor } from "./chat";
import { liveChatAnswerFor } from "./live-chat";
import { notesFrom, slidesFrom, type SlideShown } from "./review";
import { SchoolStandIn } from "./school";

// The lecture service's REST API under /v1, held in memory. Bodies are checked with the pages' own
// request schemas and answers with their record schemas.

interface State {
  classes: Class[];
  lectures: Lecture[];
  name: Name;
  preferences: Preferences;
  terms: Terms;
  completed: Map<string, boolean>;
  usage: unknown[];
  live: number;
  connections: ConnectedApps["apps"];
  // Export documents by their number, as the download address names them.
  exports: Map<string, unknown>;
  chats: Chat[];
  // Every question as it arrived.
  asked: z.output<typeof Q.chatRequest>[];
  decks: Map<string, Deck[]>;
  picked: Map<string, string[]>;
  // Lectures whose decks the live session guessed, and the slides each ended lecture showed.
  guessed: Set<string>;
  shown: Map<string, SlideShown[]>;
  // The live sessions of started lectures, by session id: what a connection's hello must name.
  sessions: Map<string, LiveLecture>;
}

export interface LiveLecture {
  sessionId: string;
  lectureId: string;
  token: string;
  classId: string;
}

function initial(): State {
  return {
    classes: [structuredClone(firstClass)],
    lectures: [firstLecture()],
    name: structuredClone(noName),
    preferences: { sensitivity: "name+questions" },
    terms: { current: termsVersion, agreed: null },
    completed: new Map(),
    usage: [],
    live: 0,
    connections: [
      { client_id: "claude-desktop", name: "claude", uri: null, logo_uri: null, granted_at: "2026-03-02T09:30:00Z" },
      { client_id: "notes-helper", name: "Notes Helper", uri: null, logo_uri: null, granted_at: "2026-02-20T16:00:00Z" },
    ],
    exports: new Map(),
    chats: [],
    asked: [],
    decks: new Map([[firstClass.id, [structuredClone(firstDeck)]]]),
    picked: new Map([["lecture-eigenvalues", [firstDeck.id]]]),
    guessed: new Set(),
    shown: new Map(),
    sessions: new Map(),
  };
}

type Route = (req: Request, params: string[]) => Answer | StreamedAnswer;

// A step of a scripted chat answer: an event as JSON, text written as it is, a pause, or a stall
// that leaves the answer open.
export type ChatStep = { event: unknown } | { raw: string } | { pauseMs: number } | { stall: true };

function body<S extends z.ZodType>(req: Request, schema: S): z.output<S> | null {
  const checked = schema.safeParse(req.json);
  return checked.success ? checked.data : null;
}

export class RestService {
  state: State = initial();
  // The school import and the pages the browser opens (school.ts).
  readonly school = new SchoolStandIn();
  private chatScripts: ChatStep[][] = [];
  // What the live session of a lecture that still records has heard so far (the live service sets it).
  liveHeard: (lectureId: string) => readonly Segment[] = () => [];

  reset(): void {
    this.state = initial();
    this.school.reset();
    this.chatScripts = [];
  }

  // The next question is answered with these steps instead of an answer from the transcript.
  scriptChat(steps: ChatStep[]): void {
    this.chatScripts.push(steps);
  }

  private lecture(id: string): Lecture | undefined {
    return this.state.lectures.find((l) => l.id === id);
  }

  private klass(id: string): Class | undefined {
    return this.state.classes.find((c) => c.id === id);
  }

  private routes: [string, string, Route][] = [
    ["GET", "home", () => {
      const ended = this.state.lectures.filter((l) => l.status === "ended").map(lectureCard);
      const followups = this.state.lectures.flatMap((l) =>
        (l.wrap?.owe ?? []).map((o, index) => ({
          id: `${l.id}:${index}`, lecture_id: l.id, class_id: l.class_id, date: l.date, index, text: o.text,
          anchor_ms: o.anchor_ms, completed: this.state.completed.get(`${l.id}:${index}`) ?? false,
        })));
      return record(R.home, {
        followups: followups.slice(0, 50),
        followups_has_more: followups.length > 50,
        latest: ended[0] ?? null,
        latest_by_class: ended,
      });
    }],
    ["PUT", "lectures/*/followups/*", (req, [l, i]) => {
      const change = body(req, Q.followupChange);
      if (!change || !/^\d+$/.test(i!)) return failure(400, "bad_request");
      if (!this.lecture(l!)) return failure(404, "not_found");
      this.state.completed.set(`${l}:${i}`, change.completed);
      return empty();
    }],
    ["POST", "lectures", (req) => {
      const start = body(req, Q.lectureStartRequest);
      if (!start) return failure(400, "bad_request");
      const klass = this.klass(start.class_id);
      if (!klass) return failure(404, "no_class");
      if (this.state.live >= 2) return failure(409, "too_many_live");
      const id = `lecture-${randomUUID()}`;
      this.state.live++;
      this.state.lectures.unshift({
        id, class_id: klass.id, date: new Date().toISOString().slice(0, 10), status: "live", source_user_id: null,
        segments: [], notes: null, wrap: null, markers: [], cards: [],
      });
      if (start.slides) this.state.picked.set(id, start.slides);
      const session: LiveLecture = { sessionId: `session-${randomUUID()}`, lectureId: id, token: randomUUID(), classId: klass.id };
      this.state.sessions.set(session.sessionId, session);
      return record(R.lectureStart, { lecture_id: id, session_id: session.sessionId, session_token: session.token, role: "source" });
    }],
    ["GET", "lectures/*", (_, [l]) => {
      const lecture = this.lecture(l!);
      return lecture ? record(R.lecture, lecture) : failure(404, "not_found");
    }],
    ["POST", "lectures/*/notes", (_, [l]) => {
      const lecture = this.lecture(l!);
      if (!lecture) return failure(404, "not_found");
      if (!lecture.notes) return failure(422, "too_short");
      return record(R.notesAnswer, { notes: lecture.notes });
    }],
    ["GET", "lectures/*/chats", (_, [l]) => {
      if (!this.lecture(l!)) return failure(404, "not_found");
      const chats = this.state.chats.filter((c) => c.lecture_id === l)
        .map(({ id, title, updated_at, turns }) => ({ id, title, updated_at, turns: turns.length }));
      return record(R.chatList, { chats });
    }],
    ["GET", "chats/*", (_, [c]) => {
      const chat = this.state.chats.find((k) => k.id === c);
      return chat ? record(R.chatAnswer, { chat }) : failure(404, "not_found");
    }],
    ["POST", "chat", (req) => {
      const asked = body(req, Q.chatRequest);
      if (!asked) return failure(400, "bad_request");
      const lecture = this.lecture(asked.lecture_id);
      if (!lecture) return failure(404, "not_found");
      this.state.asked.push(asked);
      const steps = this.chatScripts.shift() ??
        (lecture.status === "live" ? liveChatAnswerFor([...this.liveHeard(lecture.id)], asked.message) : chatAnswerFor(lecture, asked.message));
      this.keepChat(lecture, asked.chat_id, asked.message, steps);
      return new StreamedAnswer(200, "text/event-stream", piecesOf(steps), steps.some((s) => "stall" in s));
    }],
    ["GET", "me/name", () => record(R.name, this.state.name)],
    ["PUT", "me/name", (req) => {
      const name = body(req, Q.nameRequest);
      if (!name) return failure(400, "bad_request");
      this.state.name = { name };
      return record(R.name, this.state.name);
    }],
    ["GET", "me/preferences", () => record(R.preferences, this.state.preferences)],
    ["PUT", "me/preferences", (req) => {
      const preferences = body(req, Q.preferencesRequest);
      if (!preferences) return failure(400, "bad_request");
      this.state.preferences = preferences;
      return record(R.preferences, preferences);
    }],
    ["GET", "classes", () => record(R.classList, { classes: this.state.classes })],
    ["POST", "classes", (req) => {
      const create = body(req, Q.classCreate);
      if (!create) return failure(400, "bad_request");
      const made: Class = {
        id: `class-${randomUUID()}`, name: create.name, venue: create.venue, schedule: create.schedule ?? null,
        color: "blue", symbol: "math", mode: "lecture", tone: "natural",
      };
      this.state.classes.push(made);
      return record(R.classRecord, made);
    }],
    ["PUT", "classes/*/schedule", (req, [c]) => this.change(c!, req, Q.scheduleChange)],
    ["PUT", "classes/*/mode", (req, [c]) => this.change(c!, req, Q.modeChange)],
    ["PUT", "classes/*/tone", (req, [c]) => this.change(c!, req, Q.toneChange)],
    ["PUT", "classes/*/name", (req, [c]) => this.change(c!, req, Q.nameChange)],
    ["PUT", "classes/*/look", (req, [c]) => this.change(c!, req, Q.lookChange)],
    ["DELETE", "classes/*", (_, [c]) => {
      if (!this.klass(c!)) return failure(404, "not_found");
      if (this.state.lectures.some((l) => l.class_id === c && l.status === "live")) return failure(409, "recording");
      this.state.classes = this.state.classes.filter((k) => k.id !== c);
      return empty();
    }],
    ["GET", "classes/*/lectures", (_, [c]) => {
      if (!this.klass(c!)) return failure(404, "not_found");
      const lectures = this.state.lectures.filter((l) => l.class_id === c).map(lectureCard)
        .map(({ id, date, status, duration_ms, opening, title }) => ({ id, date, status, duration_ms, opening, title }));
      return record(R.lectureList, { lectures });
    }],
    ["GET", "classes/*/search", (req, [c]) => {
      const q = (req.query.get("q") ?? "").toLowerCase();
      const hits = this.state.lectures.filter((l) => l.class_id === c).flatMap((l) =>
        l.segments.filter((s) => q !== "" && s.text.toLowerCase().includes(q))
          .map((s) => ({ lecture_id: l.id, start_ms: s.start_ms, text: s.text.slice(0, 400) })));
      return record(R.searchHits, { hits: hits.slice(0, 20) });
    }],
    ["GET", "classes/*/slides", (_, [c]) => {
      if (!this.klass(c!)) return failure(404, "not_found");
      const decks = this.state.decks.get(c!) ?? [];
      return record(R.classSlides, { guess: decks[0] ? { deck_id: decks[0].id, why: ["newest"] } : null, decks });
    }],
    ["PUT", "lectures/*/slides", (req, [l]) => {
      const pick = body(req, Q.slidePick);
      if (!pick) return failure(400, "bad_request");
      const lecture = this.lecture(l!);
      if (!lecture) return failure(404, "not_found");
      const decks = this.decksOf(lecture, pick.deck_ids);
      if (!decks) return failure(404, "no_deck");
      this.state.picked.set(lecture.id, pick.deck_ids);
      this.state.guessed.delete(lecture.id);
      return record(R.pickedSlides, { decks, picked_by: "student" });
    }],
    ["GET", "lectures/*/slides", (_, [l]) => {
      const lecture = this.lecture(l!);
      if (!lecture) return failure(404, "not_found");
      const decks = this.decksOf(lecture, this.state.picked.get(lecture.id) ?? []) ?? [];
      const shown = this.state.shown.get(lecture.id);
      if (!shown) return record(R.lectureSlides, lectureSlidesOf(lecture.id, decks));
      const slides = slidesFrom(decks, shown, lecture.segments, this.state.guessed.has(lecture.id) ? "guess" : "student");
      return record(R.lectureSlides, slides);
    }],
    ["POST", "materials", (req) => {
      const material = body(req, Q.material);
      if (!material) return failure(400, "bad_request");
      const klass = this.klass(material.class_id);
      if (!klass) return failure(404, "no_class");
      const chars = material.pages.reduce((n, p) => n + p.text.length + (p.notes?.length ?? 0), 0);
      const id = `own:${randomUUID()}`;
      // The class's newest upload: first among its decks.
      const deck: Deck = { id, title: material.title, module: null, kind: material.kind, pages: material.pages.length, readable: true, source: "own", url: material.url };
      this.state.decks.set(klass.id, [deck, ...(this.state.decks.get(klass.id) ?? [])]);
      return record(R.materialAdded, { id, class_id: klass.id, class_name: klass.name, pages: material.pages.length, chars });
    }],
    ["DELETE", "account", () => {
      if (this.state.live > 0) return failure(409, "lecture_live");
      this.reset();
      return empty();
    }],
    ["POST", "account/export", (req) => {
      const id = String(this.state.exports.size + 1);
      this.state.exports.set(id, this.exportDocument());
      return record(R.exportRecord, {
        url: `http://${req.headers.host ?? "localhost"}/exports/${id}.json`,
        expires_at: new Date(Date.now() + 3_600_000).toISOString(),
      });
    }],
    ["GET", "account/terms", () => record(R.terms, this.state.terms)],
    ["POST", "account/terms", (req) => {
      const agreement = body(req, Q.termsAgreement);
      if (!agreement) return failure(400, "bad_request");
      if (agreement.version !== this.state.terms.current) return failure(409, "not_current");
      this.state.terms = { ...this.state.terms, agreed: { ...agreement, accepted_at: new Date().toISOString() } };
      return record(R.terms, this.state.terms);
    }],
    ["GET", "lms", () => record(R.lmsStatus, this.school.status)],
    ["POST", "lms/pairing", (req) =>
      record(R.pairing, { url: this.school.pairingUrl(req.headers.host), expires_at: new Date(Date.now() + 600_000).toISOString() })],
    ["POST", "lms/import", (req) => {
      const wanted = body(req, Q.lmsImport);
      if (!wanted) return failure(400, "bad_request");
      const classes = this.school.import(wanted.courses, (name) => {
        const made: Class = { id: `class-${randomUUID()}`, name, venue: "room", schedule: null, color: "blue", symbol: "math", mode: "lecture", tone: "natural" };
        this.state.classes.push(made);
        return made;
      });
      return classes === null ? failure(404, "not_paired") : record(R.classList, { classes });
    }],
    ["POST", "lms/update", (req) => {
      if (!this.school.status.paired) return failure(404, "not_paired");
      this.school.sync();
      return record(R.lmsUpdate, { url: this.school.pairingUrl(req.headers.host), status: this.school.status });
    }],
    ["DELETE", "lms", () => {
      this.school.reset();
      return empty();
    }],
    ["GET", "connections", () => record(R.connectedApps, { apps: this.state.connections })],
    ["DELETE", "connections/*", (_, [id]) => {
      const before = this.state.connections.length;
      this.state.connections = this.state.connections.filter((c) => c.client_id !== id);
      return this.state.connections.length < before ? empty() : failure(404, "not_found");
    }],
    ["POST", "usage", (req) => {
      const batch = body(req, Q.usageBatch);
      if (!batch) return failure(400, "bad_request");
      this.state.usage.push(...batch.events);
      return record(R.usageAccepted, { accepted: batch.events.length, dropped: 0 });
    }],
  ];

  // A question and its answer join the saved chat once the answer is done, as the service keeps them.
  private keepChat(lecture: Lecture, chatId: string, question: string, steps: ChatStep[]): void {
    const events = steps.flatMap((s) => ("event" in s ? [R.chatEvent.safeParse(s.event)] : []))
      .flatMap((e) => (e.success ? [e.data] : []));
    const done = events.find((e): e is Extract<ChatEvent, { type: "done" }> => e.type === "done");
    if (!done) return;
    const text = events.map((e) => (e.type === "delta" ? e.text : "")).join("");
    let chat = this.state.chats.find((c) => c.id === chatId);
    if (!chat) {
      chat = { id: chatId, title: question.slice(0, 200), updated_at: "", lecture_id: lecture.id, turns: [] };
      this.state.chats.unshift(chat);
    }
    chat.updated_at = new Date().toISOString();
    chat.turns.push(
      { role: "student", text: question, citations_ms: [], invented_ms: [], sources: [] },
      { role: "assistant", text, citations_ms: done.citations_ms, invented_ms: done.invented_ms, sources: done.sources },
    );
  }

  // The class's decks with these ids, in this order, or null when one is not the class's.
  private decksOf(lecture: Lecture, ids: string[]): Deck[] | null {
    const known = this.state.decks.get(lecture.class_id) ?? [];
    const decks = ids.map((id) => known.find((d) => d.id === id));
    return decks.every((d) => d !== undefined) ? (decks as Deck[]) : null;
  }

  private change(classId: string, req: Request, schema: z.ZodType<Partial<Class>>): Answer {
    const klass = this.klass(classId);
    if (!klass) return failure(404, "not_found");
    const checked = schema.safeParse(req.json);
    if (!checked.success) return failure(400, "bad_request");
    Object.assign(klass, checked.data);
    return record(R.classRecord, klass);
  }

  // The answer for a path under /v1 (segments decoded), or null when no route has it.
  answer(req: Request, route: string[]): Answer | StreamedAnswer | null {
    for (const [method, pattern, handler] of this.routes) {
      if (method !== req.method) continue;
      const parts = pattern.split("/");
      if (parts.length !== route.length) continue;
      const params: string[] = [];
      if (parts.every((p, i) => (p === "*" ? (params.push(route[i]!), true) : p === route[i]))) return handler(req, params);
    }
    return null;
  }

  // The student's data as the service hands it out.
  private exportDocument(): unknown {
    const s = this.state;
    return {
      format: "velmora-data/1",
      exported_at: new Date().toISOString(),
      account: { user_id: "phase-0-student", email: null },
      profile: { name: s.name.name, preferences: s.preferences, class_preferences: [], terms: s.terms },
      classes: s.classes,
      lms: { connection: null, courses: [], assignments: [], items: [], materials: [], material_pages: [] },
      usage: { months: [], events: s.usage },
      lectures: s.lectures.map((lecture) => ({
        lecture, sessions: [], segments: lecture.segments, notes: lecture.notes ? [lecture.notes] : [], wrap: lecture.wrap,
        markers: lecture.markers, chats: [], followups: [], decks: [],
      })),
    };
  }

  // A download address of an export, or null.
  exported(id: string): unknown {
    return this.state.exports.get(id) ?? null;
  }

  // The live session with this id, while its lecture is live.
  liveSession(sessionId: string): LiveLecture | null {
    const session = this.state.sessions.get(sessionId);
    return session && this.lecture(session.lectureId)?.status === "live" ? session : null;
  }

  // The decks the service follows in a live lecture: the ones picked for it, else the class's.
  liveDecks(session: LiveLecture): Deck[] {
    const lecture = this.lecture(session.lectureId);
    const picked = lecture ? this.decksOf(lecture, this.state.picked.get(lecture.id) ?? []) : null;
    return picked && picked.length > 0 ? picked : this.state.decks.get(session.classId) ?? [];
  }

  // The student's name as the service knows it (the one the name cards listen for), or null.
  studentName(): string | null {
    const name = this.state.name.name;
    return name ? [name.first, name.last].filter((part) => part).join(" ") : null;
  }

  // A live lecture ends as its session ends: what was said and the cards raised are kept for the
  // review.
  endLecture(lectureId: string, heard: { segments: Segment[]; cards: Lecture["cards"]; slides?: { deckIds: string[]; slides: SlideShown[] } }): void {
    const lecture = this.lecture(lectureId);
    if (!lecture || lecture.status !== "live") return;
    lecture.status = "ended";
    lecture.segments = heard.segments;
    lecture.cards = heard.cards;
    // What the service writes once a lecture has ended: its notes, and its slides lined up with
    // what was said (the decks the student picked, else those the session showed).
    lecture.notes = notesFrom(heard.segments);
    if (heard.slides) {
      if (!this.state.picked.has(lectureId) && heard.slides.deckIds.length > 0) {
        this.state.picked.set(lectureId, heard.slides.deckIds);
        this.state.guessed.add(lectureId);
      }
      this.state.shown.set(lectureId, heard.slides.slides);
    }
    this.state.live = Math.max(0, this.state.live - 1);
  }

  // For a test: makes the live lecture end, so that starts are possible again.
  endLive(): void {
    this.state.live = 0;
    for (const l of this.state.lectures) l.status = "ended";
  }
}


function piecesOf(steps: ChatStep[]): Piece[] {
  const pieces: Piece[] = [];
  let pause = 0;
  for (const step of steps) {
    if ("pauseMs" in step) pause += step.pauseMs;
    else if ("event" in step || "raw" in step) {
      pieces.push({ text: "event" in step ? `data: ${JSON.stringify(step.event)}\n\n` : step.raw, afterMs: pause });
      pause = 0;
    }
  }
  return pieces;
}
