import { appendFileSync } from "node:fs";
import type { IncomingMessage } from "node:http";
import { join } from "node:path";
import type { Duplex } from "node:stream";
import { WebSocketServer, type RawData, type WebSocket } from "ws";
import { z } from "../../../shared/zod";
import { serverMessageSchema } from "../../../shared/lecture/schemas";
import type { Deck, Lecture, Segment } from "../../../shared/api";
import { OggStream } from "./ogg";
import type { LiveLecture, RestService } from "./rest";
import { lectureScript } from "./lecture-script";
import type { SlideShown } from "./review";

// The lecture service's live session at /v1/session?session=<id>: the WebSocket the recorder's
// session client holds while a lecture records. A connection says hello with the lecture and its
// session token, gets the session's state, then streams the lecture's audio as Ogg Opus pages
// (checked page by page) with client messages as text. The session plays a scripted lecture as
// its audio arrives: each step goes out once the audio heard reaches its time, so a transcript
// never runs ahead of what was recorded. Catch-ups, help, suggestions, mode switches and the stop
// are answered from what was said so far.

// A server message as the stand-in writes it; every one is checked against the pages' schema
// before it is sent, so the stand-in never sends what the real service could not.
export type Outgoing = z.input<typeof serverMessageSchema>;

export interface Step {
  // On the session's timeline: the step is sent once the audio heard reaches this.
  atMs: number;
  message: Outgoing;
}

export interface PassContext {
  // The student's name as the service knows it, or null.
  studentName: string | null;
  // The decks the lecture follows (picked for it, else the class's).
  decks: Deck[];
  // Which pass of the script this is (0 first) and where on the timeline it starts.
  pass: number;
  startMs: number;
}

export interface Pass {
  steps: Step[];
  // The next pass starts this long after this one started.
  lengthMs: number;
  // The class's end, as the service tells it: once the audio heard reaches `atMs` the session says
  // the class is over ("class_over", its `stops_at` `stopsInMs` from then on the wall clock) and
  // ends the lecture itself at that time ("scheduled_end"). A student who keeps going is asked
  // again once `againMs` more audio has been heard.
  classOver?: { atMs: number; stopsInMs: number; againMs: number };
}

// The lecture a session plays, one pass at a time; null when the lecture says nothing more.
export type LectureScript = (context: PassContext) => Pass | null;

// A script of one pass of these steps.
export const scripted = (steps: Step[]): LectureScript => (c) => (c.pass === 0 ? { steps, lengthMs: 0 } : null);

const ms = z.number().int().min(0);
const clientMessage = z.discriminatedUnion("type", [
  z.strictObject({ type: z.literal("hello"), lecture_id: z.string(), token: z.string() }),
  z.strictObject({ type: z.literal("vad"), speaking: z.boolean(), at_ms: ms }),
  z.strictObject({ type: z.literal("pin_professor"), segment_id: z.string() }),
  z.strictObject({ type: z.literal("card_feedback"), at_ms: ms, useful: z.boolean() }),
  z.strictObject({ type: z.literal("card_dismissed"), at_ms: ms, trigger: z.enum(["name", "question", "assist"]) }),
  z.strictObject({ type: z.literal("assist") }),
  z.strictObject({ type: z.literal("catch_up"), window_min: z.number().int().min(0).max(255) }),
  z.strictObject({ type: z.literal("suggest") }),
  z.strictObject({ type: z.literal("keep_going") }),
  z.strictObject({
    type: z.literal("resume"), session_id: z.string(), last_ack_ms: ms, buffer_from_ms: ms.optional(), buffer_to_ms: ms.optional(),
  }),
  z.strictObject({ type: z.literal("stop") }),
  z.strictObject({ type: z.literal("self_speech"), from_ms: ms, to_ms: ms }),
  z.strictObject({ type: z.literal("pick_slides"), deck_ids: z.array(z.string()) }),
  z.strictObject({ type: z.literal("set_mode"), mode: z.enum(["lecture", "discussion"]) }),
]);
export type ClientMessage = z.output<typeof clientMessage>;

// What is wrong with a message the stand-in is about to send, or null. The pages' schema leaves out
// a list entry it cannot read; here any such entry is a fault of the script.
export function outgoingFault(message: Outgoing): string | null {
  const read = serverMessageSchema.safeParse(message);
  if (!read.success) return read.error.issues.map((i) => `${i.path.join(".")}: ${i.message}`).join("; ");
  const lists: [unknown[], unknown[]][] = [];
  if (read.data.type === "tokens" && message.type === "tokens") lists.push([read.data.tokens, message.tokens as unknown[]]);
  if (read.data.type === "slides" && message.type === "slides") lists.push([read.data.decks, message.decks as unknown[]]);
  for (const [kept, sent] of lists) if (kept.length !== sent.length) return "a list entry the pages would leave out";
  return null;
}

interface Connection {
  socket: WebSocket;
  hello: boolean;
  stream: OggStream;
  // Where this connection's audio starts on the session's timeline: its first "vad".
  startMs: number | null;
}

// What a session did, for a test that reads it from outside (the stand-in's journal).
export type LiveRecord = { session: string } & (
  | { connected: number }
  | { received: ClientMessage }
  | { sent: Outgoing }
  | { fault: string }
);

export interface Received {
  message: ClientMessage;
  // Which connection of the session (0 first) sent it.
  connection: number;
}

// Lines that say something is due, which a catch-up raises as alerts.
const DUE = /\b(due|friday|exam|quiz|test|problem set|homework|deadline)\b/i;

export class LiveSession {
  readonly received: Received[] = [];
  readonly sent: Outgoing[] = [];
  // Every rule a connection broke, and every message the stand-in refused to send.
  readonly faults: string[] = [];
  readonly streams: OggStream[] = [];
  // The audio heard so far, on the session's timeline.
  heardMs = 0;
  ended = false;
  private connections: Connection[] = [];
  private live: Connection | null = null;
  private ackedMs = 0;
  private pass = 0;
  private passStart = 0;
  private queue: Step[] = [];
  private scriptDone = false;
  // The class's end: when to say it is over next (on the timeline), and the stop it announced.
  private over: { dueMs: number | null; stopsInMs: number; againMs: number } | null = null;
  private overStop: ReturnType<typeof setTimeout> | null = null;
  private readonly lines: Segment[] = [];
  private readonly cards: Lecture["cards"] = [];
  // The decks the session showed the lecture with, and each slide as it came (for the review).
  private readonly shown: { deckIds: string[]; slides: SlideShown[] } = { deckIds: [], slides: [] };
  private readonly watchers = new Set<() => void>();

  constructor(
    readonly lecture: LiveLecture,
    private readonly service: LiveService,
  ) {}

  // What the lecture has said so far.
  get heard(): readonly Segment[] {
    return this.lines;
  }

  get connectionCount(): number {
    return this.connections.length;
  }

  // Messages of one type the client sent, in order.
  messages<T extends ClientMessage["type"]>(type: T): Extract<ClientMessage, { type: T }>[] {
    return this.received.map((r) => r.message).filter((m): m is Extract<ClientMessage, { type: T }> => m.type === type);
  }

  // Resolves once `holds` is true of the session (checked after every change), or fails after the time.
  waitFor(holds: (session: LiveSession) => boolean, timeoutMs = 30_000, what = "the session"): Promise<void> {
    if (holds(this)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!holds(this)) return;
        clearTimeout(timer);
        this.watchers.delete(check);
        resolve();
      };
      const timer = setTimeout(() => {
        this.watchers.delete(check);
        reject(new Error(`${what} did not come within ${timeoutMs} ms (heard ${this.heardMs} ms; received ${this.received.map((r) => r.message.type).join(", ")}; faults: ${this.faults.join("; ") || "none"})`));
      }, timeoutMs);
      this.watchers.add(check);
    });
  }

  // Sends a message on the live connection now; false when none is live or the message is faulty.
  send(message: Outgoing): boolean {
    const fault = outgoingFault(message);
    if (fault !== null) {
      this.fault(`the stand-in would have sent a faulty "${message.type}": ${fault}`);
      return false;
    }
    if (!this.live) return false;
    this.live.socket.send(JSON.stringify(message));
    this.sent.push(message);
    this.service.record?.({ session: this.lecture.sessionId, sent: message });
    this.keep(message);
    this.changed();
    return true;
  }

  // Closes the live connection as the service would (a test's dropped or replaced session).
  closeLive(code: number, reason: string): void {
    this.live?.socket.close(code, reason);
  }

  attach(socket: WebSocket): void {
    const connection: Connection = { socket, hello: false, stream: new OggStream(this.service.keepAudio), startMs: null };
    this.connections.push(connection);
    const index = this.connections.length - 1;
    socket.on("message", (data: RawData, binary: boolean) => {
      const bytes = Buffer.isBuffer(data) ? data : Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data);
      if (binary) this.binary(connection, bytes);
      else this.text(connection, index, bytes.toString("utf8"));
    });
    socket.on("close", () => {
      if (this.live === connection) this.live = null;
      this.changed();
    });
    socket.on("error", () => undefined);
  }

  private fault(text: string): void {
    this.faults.push(text);
    this.service.record?.({ session: this.lecture.sessionId, fault: text });
    this.service.print(`session ${this.lecture.sessionId}: ${text}`);
    this.changed();
  }

  private changed(): void {
    for (const watcher of [...this.watchers]) watcher();
  }

  private text(connection: Connection, index: number, text: string): void {
    let json: unknown;
    try {
      json = JSON.parse(text);
    } catch {
      this.fault(`a text frame that is not JSON: ${text.slice(0, 200)}`);
      return;
    }
    const read = clientMessage.safeParse(json);
    if (!read.success) {
      this.fault(`a client message that breaks the protocol: ${text.slice(0, 200)}`);
      return;
    }
    const message = read.data;
    if (!connection.hello) {
      if (message.type !== "hello") {
        connection.socket.close(1008, "hello first");
        return;
      }
      this.keepReceived(message, index);
      this.hello(connection, message);
      return;
    }
    this.keepReceived(message, index);
    this.answer(connection, message);
    this.changed();
  }

  private keepReceived(message: ClientMessage, connection: number): void {
    this.received.push({ message, connection });
    this.service.record?.({ session: this.lecture.sessionId, received: message });
  }

  private hello(connection: Connection, hello: Extract<ClientMessage, { type: "hello" }>): void {
    if (this.ended || hello.lecture_id !== this.lecture.lectureId || hello.token !== this.lecture.token) {
      this.service.print(`session ${this.lecture.sessionId}: hello refused`);
      connection.socket.close(1008, "refused");
      return;
    }
    // The newest connection of a session is the one it speaks on; an older one is left behind.
    if (this.live && this.live !== connection) this.live.socket.terminate();
    connection.hello = true;
    this.live = connection;
    this.service.print(`session ${this.lecture.sessionId}: connection ${this.connections.length} live`);
    this.service.record?.({ session: this.lecture.sessionId, connected: this.connections.length });
    this.send({ type: "state", role: "source", session_id: this.lecture.sessionId, timeline_offset_ms: this.service.timelineOffsetMs });
  }

  private binary(connection: Connection, bytes: Uint8Array): void {
    if (!connection.hello) {
      connection.socket.close(1008, "hello first");
      return;
    }
    if (connection.startMs === null) {
      this.fault("audio before the connection's first vad");
      connection.startMs = this.heardMs;
    }
    if (!this.streams.includes(connection.stream)) this.streams.push(connection.stream);
    const folder = this.service.audioFolder;
    if (folder !== null) appendFileSync(join(folder, `${this.lecture.sessionId}-${this.streams.indexOf(connection.stream) + 1}.opus`), bytes);
    const error = connection.stream.feed(bytes);
    if (error !== null) {
      this.fault(`a broken Ogg stream: ${error}`);
      return;
    }
    this.heardMs = Math.max(this.heardMs, connection.startMs + Math.floor(connection.stream.audioMs));
    if (this.heardMs >= this.ackedMs + 1000) {
      this.ackedMs = this.heardMs;
      this.send({ type: "ack", at_ms: this.heardMs });
    }
    this.play();
    this.changed();
  }

  // Sends every scripted step the audio has reached, and the class's end once it is due.
  private play(): void {
    for (;;) {
      if (this.queue.length === 0 && !this.nextPass()) break;
      const step = this.queue[0]!;
      if (step.atMs > this.heardMs || this.ended) break;
      this.queue.shift();
      if (this.send(step.message)) this.slidesShown(step);
    }
    const over = this.over;
    if (over?.dueMs == null || over.dueMs > this.heardMs || this.ended) return;
    const stopsAt = Date.now() + over.stopsInMs;
    if (!this.send({ type: "class_over", stops_at: stopsAt })) return;
    over.dueMs = null;
    this.overStop = setTimeout(() => this.end("scheduled_end"), over.stopsInMs);
  }

  private nextPass(): boolean {
    if (this.scriptDone) return false;
    const pass = this.service.script({
      studentName: this.service.rest.studentName(),
      decks: this.service.rest.liveDecks(this.lecture),
      pass: this.pass,
      startMs: this.passStart,
    });
    if (pass === null || pass.steps.length === 0) {
      this.scriptDone = true;
      return false;
    }
    this.pass++;
    this.passStart += Math.max(pass.lengthMs, 1);
    if (pass.classOver) this.over = { dueMs: pass.classOver.atMs, stopsInMs: pass.classOver.stopsInMs, againMs: pass.classOver.againMs };
    this.queue = [...pass.steps].sort((a, b) => a.atMs - b.atMs);
    return true;
  }

  private answer(connection: Connection, message: ClientMessage): void {
    switch (message.type) {
      case "vad":
        if (connection.startMs === null) connection.startMs = message.at_ms;
        return;
      case "catch_up":
        this.send(this.catchUp(message.window_min));
        return;
      case "suggest":
        this.send(this.suggestions());
        return;
      case "assist":
        this.send(this.help());
        return;
      case "set_mode":
        this.send({ type: "mode", mode: message.mode, reason: "student", discussion_left_s: message.mode === "discussion" ? 600 : 0 });
        if (message.mode === "discussion") this.send(this.points());
        return;
      case "keep_going":
        this.send({ type: "kept_going" });
        // The lecture goes on past the announced stop; the class is still over.
        if (this.overStop !== null && this.over) {
          this.cancelStop();
          this.over.dueMs = this.heardMs + this.over.againMs;
        }
        return;
      case "stop":
        this.end();
        return;
      case "resume":
        if (message.session_id !== this.lecture.sessionId) this.fault(`a resume of another session: ${message.session_id}`);
        return;
      default:
        return;
    }
  }

  private end(reason: "stopped" | "scheduled_end" = "stopped"): void {
    if (this.ended) return;
    this.cancelStop();
    this.send({ type: "ended", reason });
    this.ended = true;
    this.service.rest.endLecture(this.lecture.lectureId, { segments: this.lines, cards: this.cards, slides: this.shown });
    this.service.print(`session ${this.lecture.sessionId}: ended after ${Math.round(this.heardMs / 1000)} s of audio`);
    this.live?.socket.close(1000, "ended");
  }

  private cancelStop(): void {
    if (this.overStop !== null) clearTimeout(this.overStop);
    this.overStop = null;
  }

  // Drops what the session still had to do on its own (a reset of the service).
  close(): void {
    this.cancelStop();
    this.over = null;
  }

  private slidesShown(step: Step): void {
    const m = step.message as { type: string; decks?: { id: string }[]; deck_id?: string; n?: number };
    if (m.type === "slides" && m.decks) this.shown.deckIds = m.decks.map((d) => d.id);
    if (m.type === "slide_now" && m.deck_id && m.n) this.shown.slides.push({ deck_id: m.deck_id, n: m.n, at_ms: step.atMs });
  }

  // Keeps what the lecture said and the cards it raised, for the answers and the saved lecture.
  private keep(message: Outgoing): void {
    if (message.type === "tokens") {
      for (const t of message.tokens as { text: string; start_ms: number; end_ms: number; speaker?: string; is_final: boolean; role?: Segment["role"]; name?: string }[]) {
        if (!t.is_final || t.text.trim() === "") continue;
        this.lines.push({
          id: `seg-${this.lines.length + 1}`, seq: this.lines.length, start_ms: t.start_ms, end_ms: t.end_ms,
          speaker: t.speaker ?? null, role: t.role ?? "unknown", student_name: t.name ?? null, text: t.text.trim(), is_final: true,
        });
      }
    }
    if (message.type === "card" && message.lookup !== "thinking") {
      const fragments = message.fragments as { text: string; anchor_ms: number }[];
      const card = {
        id: `card-${message.trigger}-${message.at_ms}`, trigger: message.trigger, at_ms: message.at_ms, concept: message.concept,
        context: message.context, substance: fragments.map((f) => ({ text: f.text, anchor_ms: f.anchor_ms })),
      } as Lecture["cards"][number];
      const held = this.cards.findIndex((c) => c.id === card.id);
      if (held >= 0) this.cards[held] = card;
      else this.cards.push(card);
    }
  }

  private heardIn(windowMs: number): Segment[] {
    return this.lines.filter((l) => l.end_ms >= this.heardMs - windowMs);
  }

  private catchUp(windowMin: number): Outgoing {
    const window = windowMin === 2 || windowMin === 5 || windowMin === 10 ? windowMin : 5;
    const lines = this.heardIn(window * 60_000);
    const now = lines.at(-1);
    if (!now) return { type: "catch_up_empty", window_min: window, reason: "nothing_heard" };
    // What was said to be due is an alert; the rest are the bullets, the longer the window the more.
    const before = lines.slice(0, -1);
    const bullets = before.filter((l) => !DUE.test(l.text)).slice(-(window + 1));
    return {
      type: "catch_up_result",
      window_min: window,
      from_ms: Math.max(0, this.heardMs - window * 60_000),
      to_ms: this.heardMs,
      now: { text: now.text, anchor_ms: now.start_ms },
      bullets: bullets.map((l) => ({ text: l.text, anchor_ms: l.start_ms })),
      alerts: before.filter((l) => DUE.test(l.text)).map((l) => ({ text: l.text, anchor_ms: l.start_ms })),
    };
  }

  private suggestions(): Outgoing {
    const last = this.lines.at(-1);
    if (!last) return { type: "suggest_empty", reason: "nothing_heard" };
    // Each question quotes the newest line it builds on, else the newest line heard.
    const said = (words: RegExp) => [...this.lines].reverse().find((l) => words.test(l.text)) ?? last;
    const zero = said(/zero vector/i), trace = said(/\btrace\b/i);
    return {
      type: "suggest_result",
      from_ms: this.lines[0]!.start_ms,
      to_ms: this.heardMs,
      questions: [
        { text: "Why does the zero vector not count as an eigenvector?", anchor_ms: zero.start_ms, key: "zero vector", quote: zero.text },
        { text: "How do the trace and the determinant check the eigenvalues?", anchor_ms: trace.start_ms, key: "trace", quote: trace.text },
      ],
    };
  }

  private help(): Outgoing {
    const last = this.lines.at(-1);
    if (!last) return { type: "assist_empty", reason: "nothing_heard" };
    return {
      type: "card",
      trigger: "assist",
      at_ms: this.heardMs,
      concept: "Eigenvalue",
      context: last.text,
      fragments: [{ text: "An eigenvalue is how much the matrix stretches its eigenvector.", anchor_ms: last.start_ms, key: "eigenvalue" }],
      answer: "The factor λ in Av = λv: the matrix only stretches v, by λ.",
      key: "λ",
    };
  }

  private points(): Outgoing {
    return {
      type: "points",
      topic: "Real eigenvalues",
      items: [
        { id: "p1", text: "Rotations keep no direction", say: "A rotation of the plane moves every direction, so it has no real eigenvector.", kind: "fact", state: "open" },
        { id: "p2", text: "Symmetric matrices are safe", say: "A symmetric matrix always has real eigenvalues.", kind: "fact", state: "open" },
        { id: "p3", text: "Ask about complex ones", say: "Do the complex eigenvalues of a rotation tell us its angle?", kind: "question", state: "open" },
      ],
      nudge: "p1",
      at_ms: this.heardMs,
    };
  }
}

export class LiveService {
  // The lecture that sessions started from now on play.
  script: LectureScript = lectureScript;
  timelineOffsetMs = 0;
  // Keep every connection's audio bytes (for a test that decodes them), and write each
  // connection's stream to a file of its own in this folder ("<session id>-<n>.opus").
  keepAudio = false;
  audioFolder: string | null = null;
  record: ((entry: LiveRecord) => void) | null = null;
  readonly sessions: LiveSession[] = [];
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
  private readonly waiting = new Set<(session: LiveSession) => void>();

  constructor(
    readonly rest: RestService,
    readonly print: (line: string) => void,
  ) {
    rest.liveHeard = (lectureId) => [...this.sessions].reverse().find((s) => s.lecture.lectureId === lectureId)?.heard ?? [];
  }

  // The session of the live lecture with this id, made on its first connection.
  private session(lecture: LiveLecture): LiveSession {
    const held = this.sessions.find((s) => s.lecture.sessionId === lecture.sessionId);
    if (held) return held;
    const made = new LiveSession(lecture, this);
    this.sessions.push(made);
    for (const wake of [...this.waiting]) wake(made);
    return made;
  }

  // The next session that gets its first connection (or the newest one already there, when `held`).
  nextSession(timeoutMs = 60_000, held = false): Promise<LiveSession> {
    const newest = this.sessions.at(-1);
    if (held && newest) return Promise.resolve(newest);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(wake);
        reject(new Error(`no session connected within ${timeoutMs} ms`));
      }, timeoutMs);
      const wake = (s: LiveSession) => {
        clearTimeout(timer);
        this.waiting.delete(wake);
        resolve(s);
      };
      this.waiting.add(wake);
    });
  }

  // Takes an upgrade request: true when it was the session's address (answered here).
  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): boolean {
    const url = new URL(req.url ?? "/", "http://stand-in");
    if (url.pathname !== "/v1/session") return false;
    const lecture = this.rest.liveSession(url.searchParams.get("session") ?? "");
    this.server.handleUpgrade(req, socket, head, (ws) => {
      if (!lecture) {
        ws.close(1008, "no such session");
        return;
      }
      this.session(lecture).attach(ws);
    });
    return true;
  }

  reset(): void {
    for (const client of this.server.clients) client.terminate();
    for (const session of this.sessions) session.close();
    this.sessions.length = 0;
    this.script = lectureScript;
    this.timelineOffsetMs = 0;
    this.keepAudio = false;
  }

  close(): void {
    for (const client of this.server.clients) client.terminate();
    for (const session of this.sessions) session.close();
    this.server.close();
  }
}
