import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { firstClass, firstDeck } from "./fixtures";
import { LONG_LECTURE_MS, lectureScript, longLecture, quickLecture, quickLectureThenClassOver } from "./lecture-script";
import { outgoingFault, scripted, type LiveSession, type Outgoing } from "./live";
import { oggCrc } from "./ogg";
import { devToken, startStandIn, type StandIn } from "./server";

// The live session as the recorder's session client meets it: the address, the hello, the Ogg Opus
// pages, the scripted lecture played as the audio arrives, and the answers.

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});
afterAll(() => standIn.close());
beforeEach(() => {
  standIn.rest.reset();
  standIn.live.reset();
});

async function startLecture(): Promise<{ lecture_id: string; session_id: string; session_token: string }> {
  const answer = await fetch(`${standIn.url}/v1/lectures`, {
    method: "POST",
    headers: { authorization: `Bearer ${devToken}`, "content-type": "application/json" },
    body: JSON.stringify({ class_id: firstClass.id, venue: "room" }),
  });
  expect(answer.status).toBe(200);
  return (await answer.json()) as { lecture_id: string; session_id: string; session_token: string };
}

// One page as the recorder's muxer writes it.
function page(sequence: number, granule: number, packets: Uint8Array[], type = 0, given?: number[]): Uint8Array {
  const lacing = given ?? packets.flatMap((p) => [...Array<number>(Math.floor(p.length / 255)).fill(255), p.length % 255]);
  const bytes = new Uint8Array(27 + lacing.length + packets.reduce((n, p) => n + p.length, 0));
  const view = new DataView(bytes.buffer);
  bytes.set([0x4f, 0x67, 0x67, 0x53]);
  bytes[5] = type;
  view.setBigUint64(6, BigInt(granule), true);
  view.setUint32(14, 77, true);
  view.setUint32(18, sequence, true);
  bytes[26] = lacing.length;
  bytes.set(lacing, 27);
  let at = 27 + lacing.length;
  for (const p of packets) {
    bytes.set(p, at);
    at += p.length;
  }
  view.setUint32(22, oggCrc(bytes), true);
  return bytes;
}

const opusHead = () => {
  const p = new Uint8Array(19);
  p.set(Buffer.from("OpusHead"));
  p[8] = 1;
  p[9] = 1;
  new DataView(p.buffer).setUint16(10, 312, true);
  new DataView(p.buffer).setUint32(12, 16000, true);
  return p;
};
const opusTags = () => {
  const vendor = Buffer.from("libopus test");
  const p = new Uint8Array(16 + vendor.length);
  p.set(Buffer.from("OpusTags"));
  new DataView(p.buffer).setUint32(8, vendor.length, true);
  p.set(vendor, 12);
  return p;
};
// A 20 ms packet (TOC 0x08: SILK, 20 ms, one frame) of some bytes.
const packet = () => Uint8Array.from([0x08, 1, 2, 3, 4, 5]);

// A client that speaks like the recorder's: hello, the first vad, the header pages, then one page
// of five packets per 100 ms chunk.
class Client {
  readonly texts: Outgoing[] = [];
  closed: { code: number; reason: string } | null = null;
  private sequence = 2;
  private granule = 0;
  private constructor(readonly socket: WebSocket) {
    socket.on("message", (data, binary) => {
      if (!binary) this.texts.push(JSON.parse(String(data)) as Outgoing);
    });
    socket.on("close", (code, reason) => {
      this.closed = { code, reason: reason.toString() };
    });
  }

  static async open(sessionId: string): Promise<Client> {
    const socket = new WebSocket(`ws://localhost:${standIn.port}/v1/session?session=${sessionId}`);
    await new Promise((resolve, reject) => {
      socket.once("open", resolve);
      socket.once("error", reject);
    });
    return new Client(socket);
  }

  send(message: object): void {
    this.socket.send(JSON.stringify(message));
  }

  startAudio(atMs: number): void {
    this.send({ type: "vad", speaking: false, at_ms: atMs });
    this.socket.send(page(0, 0, [opusHead()], 2));
    this.socket.send(page(1, 0, [opusTags()]));
  }

  // `ms` of audio in 100 ms chunks.
  audio(ms: number): void {
    for (let i = 0; i < ms / 100; i++) {
      this.granule += 5 * 960;
      this.socket.send(page(this.sequence++, this.granule, [packet(), packet(), packet(), packet(), packet()]));
    }
  }

  async next(type: string, timeoutMs = 5000): Promise<Outgoing> {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const found = this.texts.find((t) => t.type === type);
      if (found) {
        this.texts.splice(this.texts.indexOf(found), 1);
        return found;
      }
      if (Date.now() > until || this.closed) throw new Error(`no "${type}" (got ${this.texts.map((t) => t.type).join(", ")})`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  async closing(): Promise<{ code: number; reason: string }> {
    for (let i = 0; i < 500 && !this.closed; i++) await new Promise((resolve) => setTimeout(resolve, 10));
    return this.closed ?? { code: 0, reason: "still open" };
  }

  close(): void {
    this.socket.terminate();
  }
}

async function liveClient(): Promise<{ client: Client; session: LiveSession; lecture: Awaited<ReturnType<typeof startLecture>> }> {
  const lecture = await startLecture();
  const client = await Client.open(lecture.session_id);
  client.send({ type: "hello", lecture_id: lecture.lecture_id, token: lecture.session_token });
  expect(await client.next("state")).toEqual({ type: "state", role: "source", session_id: lecture.session_id, timeline_offset_ms: 0 });
  const session = standIn.live.sessions.at(-1)!;
  return { client, session, lecture };
}

const line = (text: string, start: number): Outgoing => ({
  type: "tokens", tokens: [{ text, start_ms: start, end_ms: start + 400, speaker: "S1", is_final: true, role: "professor" }],
});

describe("the live session's handshake", () => {
  it("answers a hello that names the lecture and its token with the session's state", async () => {
    const { client, lecture } = await liveClient();
    expect(standIn.log.at(-1)).toMatchObject({ method: "GET", target: `/v1/session?session=${lecture.session_id}` });
    client.close();
  });

  it.each<[string, (l: Awaited<ReturnType<typeof startLecture>>) => { session: string; first: object }, string]>([
    ["a wrong token", (l) => ({ session: l.session_id, first: { type: "hello", lecture_id: l.lecture_id, token: "guessed" } }), "refused"],
    ["another lecture", (l) => ({ session: l.session_id, first: { type: "hello", lecture_id: "lecture-eigenvalues", token: l.session_token } }), "refused"],
    ["an unknown session", (l) => ({ session: "session-nobody", first: { type: "hello", lecture_id: l.lecture_id, token: l.session_token } }), "no such session"],
    ["a message before the hello", (l) => ({ session: l.session_id, first: { type: "vad", speaking: false, at_ms: 0 } }), "hello first"],
  ])("closes with the policy code on %s", async (_, attempt, reason) => {
    const { session, first } = attempt(await startLecture());
    const client = await Client.open(session);
    client.send(first);
    expect(await client.closing()).toEqual({ code: 1008, reason });
    expect(client.texts).toEqual([]);
  });

  it("refuses a session whose lecture has ended", async () => {
    const { client, lecture } = await liveClient();
    client.send({ type: "stop" });
    await client.next("ended");
    const again = await Client.open(lecture.session_id);
    again.send({ type: "hello", lecture_id: lecture.lecture_id, token: lecture.session_token });
    expect((await again.closing()).code).toBe(1008);
  });
});

describe("the scripted lecture", () => {
  it("sends each step once the audio heard reaches it, with acks", async () => {
    standIn.live.script = scripted([
      { atMs: 1_400, message: line("The second line.", 1_000) },
      { atMs: 400, message: line("The first line.", 0) },
    ]);
    const { client, session } = await liveClient();
    client.startAudio(0);
    client.audio(1_000);
    expect(await client.next("tokens")).toEqual(line("The first line.", 0));
    expect(await client.next("ack")).toEqual({ type: "ack", at_ms: 1_000 });
    await session.waitFor((s) => s.heardMs === 1_000);
    expect(client.texts.filter((t) => t.type === "tokens")).toEqual([]);
    client.audio(500);
    expect(await client.next("tokens")).toEqual(line("The second line.", 1_000));
    expect(session.faults).toEqual([]);
    expect(session.streams[0]!.packets).toBe(75);
    client.close();
  });

  it("follows a new connection's audio from its first vad on the timeline", async () => {
    standIn.live.script = scripted([{ atMs: 2_500, message: line("Later.", 2_000) }]);
    const { client, session, lecture } = await liveClient();
    client.startAudio(0);
    client.audio(1_000);
    await session.waitFor((s) => s.heardMs === 1_000);
    client.close();
    const again = await Client.open(lecture.session_id);
    again.send({ type: "hello", lecture_id: lecture.lecture_id, token: lecture.session_token });
    await again.next("state");
    again.send({ type: "resume", session_id: lecture.session_id, last_ack_ms: 1_000, buffer_from_ms: 0, buffer_to_ms: 2_000 });
    again.startAudio(2_000);
    again.audio(600);
    expect(await again.next("tokens")).toEqual(line("Later.", 2_000));
    expect(session.heardMs).toBe(2_600);
    expect(session.faults).toEqual([]);
    again.close();
  });

  it.each<[string, (c: Client) => void, RegExp]>([
    ["a wrong checksum", (c) => {
      const p = page(2, 4800, [packet(), packet(), packet(), packet(), packet()]);
      p[p.length - 1] = p[p.length - 1]! ^ 1;
      c.socket.send(p);
    }, /wrong checksum/],
    ["a gap in the page numbers", (c) => c.socket.send(page(3, 960, [packet()])), /page number 3 where 2 was due/],
    ["a granule that is not the samples sent", (c) => c.socket.send(page(2, 4800, [packet()])), /granule 4800 where 960 was due/],
    ["a packet split across pages", (c) => c.socket.send(page(2, 960, [new Uint8Array(255).fill(8)], 0, [255])), /continues past its page/],
    ["half a page", (c) => c.socket.send(page(2, 960, [packet()]).subarray(0, 30)), /truncated/],
    ["an empty packet", (c) => c.socket.send(page(2, 0, [new Uint8Array(0)])), /without an Opus sample count/],
  ])("reports %s", async (_, spoil, fault) => {
    const { client, session } = await liveClient();
    client.startAudio(0);
    spoil(client);
    await session.waitFor((s) => s.faults.length > 0);
    expect(session.faults).toEqual([expect.stringMatching(fault)]);
    client.close();
  });

  it("reports a stream that does not open with its header pages", async () => {
    const { client, session } = await liveClient();
    client.send({ type: "vad", speaking: false, at_ms: 0 });
    client.socket.send(page(0, 960, [packet()]));
    await session.waitFor((s) => s.faults.length > 0);
    expect(session.faults).toEqual([expect.stringMatching(/not an OpusHead page/)]);
    client.close();
  });

  it("never sends a message the pages would refuse", async () => {
    standIn.live.script = scripted([
      { atMs: 0, message: { type: "card", trigger: "name", at_ms: 0, concept: "", context: "", fragments: [], answer: null } as unknown as Outgoing },
      { atMs: 0, message: { type: "tokens", tokens: [{ text: "no times", is_final: true }] } as unknown as Outgoing },
      { atMs: 0, message: line("Fine.", 0) },
    ]);
    const { client, session } = await liveClient();
    client.startAudio(0);
    client.audio(100);
    expect(await client.next("tokens")).toEqual(line("Fine.", 0));
    expect(client.texts.filter((t) => t.type === "card" || t.type === "tokens")).toEqual([]);
    expect(session.faults).toEqual([
      expect.stringMatching(/faulty "card": answer/),
      expect.stringMatching(/faulty "tokens": a list entry the pages would leave out/),
    ]);
    client.close();
  });
});

describe("the session's answers", () => {
  it("catches up from what was said, or says nothing was heard", async () => {
    standIn.live.script = scripted([
      { atMs: 500, message: line("First.", 0) },
      { atMs: 1_000, message: line("Second.", 500) },
    ]);
    const { client } = await liveClient();
    client.send({ type: "catch_up", window_min: 5 });
    expect(await client.next("catch_up_empty")).toEqual({ type: "catch_up_empty", window_min: 5, reason: "nothing_heard" });
    client.startAudio(0);
    client.audio(1_000);
    await client.next("ack");
    client.send({ type: "catch_up", window_min: 2 });
    expect(await client.next("catch_up_result")).toEqual({
      type: "catch_up_result", window_min: 2, from_ms: 0, to_ms: 1_000,
      now: { text: "Second.", anchor_ms: 500 }, bullets: [{ text: "First.", anchor_ms: 0 }], alerts: [],
    });
    client.close();
  });

  it("raises what was said to be due as an alert of a catch-up", async () => {
    standIn.live.script = scripted([
      { atMs: 300, message: line("For Friday, problem set three.", 0) },
      { atMs: 600, message: line("Then the determinant.", 400) },
    ]);
    const { client } = await liveClient();
    client.startAudio(0);
    client.audio(1_000);
    await client.next("ack");
    client.send({ type: "catch_up", window_min: 10 });
    expect(await client.next("catch_up_result")).toMatchObject({
      window_min: 10, now: { text: "Then the determinant." }, bullets: [], alerts: [{ text: "For Friday, problem set three.", anchor_ms: 0 }],
    });
    client.close();
  });

  it("answers the lecture chat from what the session heard while the lecture records", async () => {
    standIn.live.script = scripted([
      { atMs: 300, message: line("Who can say why a rotation has no real eigenvalues?", 0) },
      { atMs: 600, message: line("Because every vector turns.", 400) },
      { atMs: 900, message: line("For Friday, problem set three.", 800) },
    ]);
    const { client, lecture } = await liveClient();
    const ask = async (message: string) => {
      const answer = await fetch(`${standIn.url}/v1/chat`, {
        method: "POST",
        headers: { authorization: `Bearer ${devToken}`, "content-type": "application/json" },
        body: JSON.stringify({ lecture_id: lecture.lecture_id, chat_id: "chat-1", message, history: [] }),
      });
      const events = (await answer.text()).split("\n").filter((l) => l.startsWith("data: ")).map((l) => JSON.parse(l.slice(6)) as { type: string; text?: string; citations_ms?: number[] });
      const text = events.filter((e) => e.type === "delta").map((e) => e.text).join("");
      return { text, done: events.find((e) => e.type === "done"), error: events.find((e) => e.type === "error") };
    };
    expect((await ask("Catch me up: what did the last 5 minutes cover, and where is the class now?")).error).toEqual({ type: "error", reason: "no_transcript" });
    client.startAudio(0);
    client.audio(1_200);
    await client.next("ack");
    const caught = await ask("Catch me up: what did the last 5 minutes cover, and where is the class now?");
    expect(caught.text).toContain("“For Friday, problem set three.”");
    expect(caught.text).toContain("Because every vector turns.");
    expect(caught.done?.citations_ms).toEqual([0, 400, 800]);
    const help = await ask("Help me answer the question asked at 00:00.");
    expect(help.text).toContain("“Who can say why a rotation has no real eigenvalues?”");
    expect(help.text).toContain("Because every vector turns.");
    expect((await ask("Has anything been said to be due, or about an exam? When, and what is it?")).text).toContain("“For Friday, problem set three.” (00:00)");
    expect((await ask("Does every vector move?")).text).toBe("From the lecture so far: “Because every vector turns.”");
    client.close();
  });

  it("answers help, suggestions, mode switches and keep going", async () => {
    standIn.live.script = scripted([{ atMs: 100, message: line("Said.", 0) }]);
    const { client } = await liveClient();
    client.startAudio(0);
    client.audio(200);
    await client.next("tokens");
    client.send({ type: "assist" });
    expect(await client.next("card")).toMatchObject({ trigger: "assist", at_ms: 200, context: "Said." });
    client.send({ type: "suggest" });
    expect(await client.next("suggest_result")).toMatchObject({
      from_ms: 0, to_ms: 200, questions: [{ anchor_ms: 0, quote: "Said." }, { anchor_ms: 0, quote: "Said." }],
    });
    client.send({ type: "set_mode", mode: "discussion" });
    expect(await client.next("mode")).toEqual({ type: "mode", mode: "discussion", reason: "student", discussion_left_s: 600 });
    expect(await client.next("points")).toMatchObject({ topic: "Real eigenvalues", at_ms: 200 });
    client.send({ type: "keep_going" });
    expect(await client.next("kept_going")).toEqual({ type: "kept_going" });
    client.close();
  });

  it("says when the class is over, asks again after a keep going, and ends the lecture at the stop it announced", async () => {
    standIn.live.script = (c) => (c.pass === 0
      ? { steps: [{ atMs: 100, message: line("Said.", 0) }], lengthMs: 500, classOver: { atMs: 1_000, stopsInMs: 400, againMs: 500 } }
      : null);
    const { client, session, lecture } = await liveClient();
    client.startAudio(0);
    client.audio(900);
    await session.waitFor((s) => s.heardMs === 900);
    expect(client.texts.filter((t) => t.type === "class_over")).toEqual([]);
    const sentFrom = Date.now();
    client.audio(100);
    const first = (await client.next("class_over")) as Extract<Outgoing, { type: "class_over" }>;
    // The stop is a time on the wall clock, 400 ms after the message went out.
    expect(first.stops_at).toBeGreaterThanOrEqual(sentFrom + 400);
    expect(first.stops_at).toBeLessThanOrEqual(Date.now() + 400);
    client.send({ type: "keep_going" });
    expect(await client.next("kept_going")).toEqual({ type: "kept_going" });
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(session.ended, "kept going past the first stop").toBe(false);
    client.audio(400);
    await session.waitFor((s) => s.heardMs === 1_400);
    expect(client.texts.filter((t) => t.type === "class_over")).toEqual([]);
    client.audio(100);
    await client.next("class_over");
    expect(await client.next("ended", 2_000)).toEqual({ type: "ended", reason: "scheduled_end" });
    expect(session.faults).toEqual([]);
    const saved = await (await fetch(`${standIn.url}/v1/lectures/${lecture.lecture_id}`, { headers: { authorization: `Bearer ${devToken}` } })).json();
    expect(saved).toMatchObject({ status: "ended", segments: [{ text: "Said." }] });
  });

  it("ends the session on stop and keeps the lecture for its review", async () => {
    standIn.live.script = scripted([
      { atMs: 100, message: line("Kept.", 0) },
      { atMs: 100, message: { type: "card", trigger: "question", at_ms: 50, concept: "C", context: "Why?", fragments: [{ text: "Because.", anchor_ms: 0 }] } },
    ]);
    const { client, session, lecture } = await liveClient();
    client.startAudio(0);
    client.audio(200);
    await client.next("card");
    client.send({ type: "stop" });
    expect(await client.next("ended")).toEqual({ type: "ended", reason: "stopped" });
    expect(await client.closing()).toEqual({ code: 1000, reason: "ended" });
    expect(session.messages("stop")).toHaveLength(1);
    const saved = await (await fetch(`${standIn.url}/v1/lectures/${lecture.lecture_id}`, { headers: { authorization: `Bearer ${devToken}` } })).json();
    expect(saved).toMatchObject({
      status: "ended",
      segments: [{ text: "Kept.", start_ms: 0, role: "professor", is_final: true }],
      cards: [{ trigger: "question", at_ms: 50, substance: [{ text: "Because.", anchor_ms: 0 }] }],
    });
  });

  it("reports a client message that breaks the protocol", async () => {
    const { client, session } = await liveClient();
    client.send({ type: "catch_up", window_min: "5" });
    client.send({ type: "assist", extra: 1 });
    await session.waitFor((s) => s.faults.length === 2);
    client.close();
  });
});

describe("the lecture `make run` plays", () => {
  it.each<[string, string | null, boolean]>([
    ["a named student with slides", "Ada Lovelace", true],
    ["a student without a name and no slides", null, false],
  ])("sends only what the pages take, for %s", (_, studentName, slides) => {
    for (const [pass, pace] of [[0, 1], [1, 1], [2, 1], [0, 0.25]] as const) {
      const startMs = pass * 90_000;
      const played = lectureScript({ studentName, decks: slides ? [firstDeck] : [], pass, startMs }, pace);
      for (const step of played.steps) {
        expect(outgoingFault(step.message), JSON.stringify(step.message)).toBeNull();
        expect(step.atMs).toBeGreaterThanOrEqual(startMs);
        expect(step.atMs).toBeLessThan(startMs + played.lengthMs);
      }
      const cards = played.steps.filter((s) => s.message.type === "card").map((s) => s.message as Extract<Outgoing, { type: "card" }>);
      expect(cards.map((c) => c.trigger)).toEqual(studentName ? ["name", "name", "question"] : ["question"]);
      if (studentName) expect(cards[0]).toMatchObject({ name: "Ada", lookup: "thinking" });
      expect(played.steps.some((s) => s.message.type === "slide_now")).toBe(slides);
    }
  });

  it("plays quickly once for the end-to-end tests, with the name card as its one card", () => {
    const context = { studentName: "Ada", decks: [], startMs: 0 };
    const played = quickLecture({ ...context, pass: 0 })!;
    expect(played.steps.every((s) => outgoingFault(s.message) === null && s.atMs < 25_000)).toBe(true);
    expect(played.steps.flatMap((s) => (s.message.type === "card" ? [s.message.trigger] : []))).toEqual(["name", "name"]);
    expect(quickLecture({ ...context, pass: 1 })).toBeNull();
  });

  it("says three hours of the lecture in the long one's first minute, then goes on from there", () => {
    const context = { studentName: "Ada", decks: [firstDeck] };
    const first = longLecture({ ...context, pass: 0, startMs: 0 })!;
    type Token = { start_ms: number; end_ms: number; is_final: boolean };
    const finals = (steps: typeof first.steps) =>
      steps.flatMap((s) => (s.message.type === "tokens" ? (s.message.tokens as Token[]).filter((t) => t.is_final) : []));
    expect(first.steps.every((s) => outgoingFault(s.message) === null && s.atMs >= 0 && s.atMs < first.lengthMs)).toBe(true);
    expect(first.lengthMs).toBe(60_000);
    expect(first.steps.some((s) => s.message.type === "card" || s.message.type === "answer")).toBe(false);
    // Sent in the order they were said, over the whole three hours.
    const said = finals(first.steps);
    expect(said.map((t) => t.start_ms)).toEqual(said.map((t) => t.start_ms).sort((a, b) => a - b));
    expect(said.at(-1)!.end_ms).toBeGreaterThan(LONG_LECTURE_MS - 90_000);
    expect(said.at(-1)!.end_ms).toBeLessThan(LONG_LECTURE_MS);

    // The next pass is heard as the audio reaches it, its words after the three hours.
    const next = longLecture({ ...context, pass: 1, startMs: first.lengthMs })!;
    expect(next.steps.every((s) => outgoingFault(s.message) === null && s.atMs >= 60_000 && s.atMs < 60_000 + next.lengthMs)).toBe(true);
    expect(finals(next.steps)[0]!.start_ms).toBeGreaterThanOrEqual(LONG_LECTURE_MS);
    expect(next.steps.filter((s) => s.message.type === "card").length).toBeGreaterThan(0);
  });

  it("ends the quick lecture's class a moment after its last line", () => {
    const context = { studentName: "Ada", decks: [], startMs: 0 };
    const played = quickLectureThenClassOver({ ...context, pass: 0 })!;
    expect(played.classOver).toEqual({ atMs: played.lengthMs + 500, stopsInMs: 300_000, againMs: 5_000 });
    expect(played.steps.every((s) => s.atMs < played.classOver!.atMs)).toBe(true);
  });
});
