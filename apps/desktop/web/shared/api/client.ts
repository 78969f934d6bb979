import type { z } from "../zod";
import { ApiError, RecordError, SignInError } from "./errors";
import { readChatEvents } from "../chat/event-stream";
import * as R from "./records";
import * as Q from "./requests";
import { addresses } from "./settings";

export interface ApiClientOptions {
  baseUrl: string;
  getToken: () => Promise<string>;
  fetch?: typeof fetch;
}

interface Call {
  method: "GET" | "POST" | "PUT" | "DELETE";
  path: string;
  body?: { schema: z.ZodType; value: unknown };
  signal?: AbortSignal | undefined;
}

// A path segment: percent-encoded; "." and ".." would name another path, so they are refused
// before anything is sent, as is an empty id. Every operation is async, so this fails its promise.
function segment(value: string): string {
  if (value === "" || value === "." || value === "..") throw new RangeError(`not an id: "${value}"`);
  return encodeURIComponent(value);
}

function describe(error: z.ZodError): string {
  return error.issues
    .slice(0, 3)
    .map((i) => `${i.path.join(".") || "(record)"}: ${i.message}`)
    .join("; ");
}

// The lecture service's REST API. Every answer is checked against its record before the caller
// sees it; request bodies are checked before they are sent. No retries, no time limit of its own
// (callers pass an abort signal), and redirects are never followed, so that the token goes only to
// the configured base.
export class ApiClient {
  private readonly rest: string;
  private readonly getToken: () => Promise<string>;
  private readonly send: typeof fetch;

  constructor(options: ApiClientOptions) {
    this.rest = addresses(options.baseUrl).rest;
    this.getToken = options.getToken;
    this.send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  private async request(call: Call): Promise<Response> {
    let body: string | undefined;
    if (call.body) {
      const checked = call.body.schema.safeParse(call.body.value);
      if (!checked.success) throw new RecordError(call.path, "request", describe(checked.error));
      body = JSON.stringify(checked.data);
    }
    let token: string;
    try {
      token = await this.getToken();
    } catch (error) {
      if (error instanceof TypeError) throw error;
      throw new SignInError(error);
    }
    const headers: Record<string, string> = { authorization: `Bearer ${token}` };
    if (body !== undefined) headers["content-type"] = "application/json";
    const init: RequestInit = { method: call.method, headers, redirect: "error" };
    if (body !== undefined) init.body = body;
    if (call.signal) init.signal = call.signal;
    const response = await this.send(this.rest + call.path, init);
    if (response.status < 200 || response.status > 299) {
      throw new ApiError(response.status, call.path, await errorCode(response));
    }
    return response;
  }

  private async read<S extends z.ZodType>(schema: S, call: Call): Promise<z.output<S>> {
    const response = await this.request(call);
    let value: unknown;
    try {
      value = JSON.parse(await response.text());
    } catch {
      throw new RecordError(call.path, "answer", "not JSON");
    }
    const checked = schema.safeParse(value);
    if (!checked.success) throw new RecordError(call.path, "answer", describe(checked.error));
    return checked.data;
  }

  // For answers without a record: the status is all that counts; the body is never read.
  private async status(call: Call): Promise<void> {
    const response = await this.request(call);
    void response.body?.cancel().catch(() => undefined);
  }

  getHome = async () => this.read(R.home, { method: "GET", path: "/home" });

  setFollowupCompleted = async (lectureId: string, index: number, change: Q.FollowupChange) => {
    if (!Number.isInteger(index) || index < 0) throw new RangeError(`not a follow-up index: ${index}`);
    return this.status({
      method: "PUT",
      path: `/lectures/${segment(lectureId)}/followups/${index.toFixed(0)}`,
      body: { schema: Q.followupChange, value: change },
    });
  };

  startLecture = async (start: Q.LectureStartRequest) =>
    this.read(R.lectureStart, { method: "POST", path: "/lectures", body: { schema: Q.lectureStartRequest, value: start } });

  getLecture = async (lectureId: string, signal?: AbortSignal) =>
    this.read(R.lecture, { method: "GET", path: `/lectures/${segment(lectureId)}`, signal });

  writeNotes = async (lectureId: string) =>
    this.read(R.notesAnswer, { method: "POST", path: `/lectures/${segment(lectureId)}/notes` });

  // Asks, then hands on the answer's events as they arrive; resolves when the answer has ended.
  chat = async (request: Q.ChatRequest, onEvent: (event: R.ChatEvent) => void, signal?: AbortSignal): Promise<void> => {
    const response = await this.request({ method: "POST", path: "/chat", body: { schema: Q.chatRequest, value: request }, signal });
    await readChatEvents(response.body, onEvent, signal);
  };

  listChats = async (lectureId: string) => this.read(R.chatList, { method: "GET", path: `/lectures/${segment(lectureId)}/chats` });
  getChat = async (chatId: string) => this.read(R.chatAnswer, { method: "GET", path: `/chats/${segment(chatId)}` });

  getName = async () => this.read(R.name, { method: "GET", path: "/me/name" });
  putName = async (name: Q.NameRequest) =>
    this.read(R.name, { method: "PUT", path: "/me/name", body: { schema: Q.nameRequest, value: name } });

  getPreferences = async () => this.read(R.preferences, { method: "GET", path: "/me/preferences" });
  putPreferences = async (preferences: z.input<typeof Q.preferencesRequest>) =>
    this.read(R.preferences, {
      method: "PUT",
      path: "/me/preferences",
      body: { schema: Q.preferencesRequest, value: preferences },
    });

  listClasses = async () => this.read(R.classList, { method: "GET", path: "/classes" });
  addClass = async (create: Q.ClassCreate) =>
    this.read(R.classRecord, { method: "POST", path: "/classes", body: { schema: Q.classCreate, value: create } });

  private putClass = async (classId: string, what: string, schema: z.ZodType, value: unknown) =>
    this.read(R.classRecord, { method: "PUT", path: `/classes/${segment(classId)}/${what}`, body: { schema, value } });

  putClassSchedule = async (classId: string, schedule: R.Schedule | null) =>
    this.putClass(classId, "schedule", Q.scheduleChange, { schedule });
  putClassMode = async (classId: string, mode: R.Class["mode"]) => this.putClass(classId, "mode", Q.modeChange, { mode });
  putClassTone = async (classId: string, tone: R.Class["tone"]) => this.putClass(classId, "tone", Q.toneChange, { tone });
  putClassName = async (classId: string, name: string) => this.putClass(classId, "name", Q.nameChange, { name });
  putClassLook = async (classId: string, color: R.Class["color"], symbol: R.Class["symbol"]) =>
    this.putClass(classId, "look", Q.lookChange, { color, symbol });

  deleteClass = async (classId: string) => this.status({ method: "DELETE", path: `/classes/${segment(classId)}` });
  listClassLectures = async (classId: string) =>
    this.read(R.lectureList, { method: "GET", path: `/classes/${segment(classId)}/lectures` });
  searchClass = async (classId: string, query: string) =>
    this.read(R.searchHits, {
      method: "GET",
      path: `/classes/${segment(classId)}/search?q=${encodeURIComponent(query)}`,
    });

  getClassSlides = async (classId: string) =>
    this.read(R.classSlides, { method: "GET", path: `/classes/${segment(classId)}/slides` });
  pickLectureSlides = async (lectureId: string, deckIds: string[]) =>
    this.read(R.pickedSlides, {
      method: "PUT",
      path: `/lectures/${segment(lectureId)}/slides`,
      body: { schema: Q.slidePick, value: { deck_ids: deckIds } },
    });
  getLectureSlides = async (lectureId: string) =>
    this.read(R.lectureSlides, { method: "GET", path: `/lectures/${segment(lectureId)}/slides` });

  addMaterial = async (material: Q.MaterialRequest) =>
    this.read(R.materialAdded, { method: "POST", path: "/materials", body: { schema: Q.material, value: material } });

  deleteAccount = async () => this.status({ method: "DELETE", path: "/account" });
  exportAccount = async () => this.read(R.exportRecord, { method: "POST", path: "/account/export" });
  getTerms = async () => this.read(R.terms, { method: "GET", path: "/account/terms" });
  agreeToTerms = async (agreement: Q.TermsAgreement) =>
    this.read(R.terms, { method: "POST", path: "/account/terms", body: { schema: Q.termsAgreement, value: agreement } });

  getLms = async () => this.read(R.lmsStatus, { method: "GET", path: "/lms" });
  pairLms = async () => this.read(R.pairing, { method: "POST", path: "/lms/pairing" });
  importLms = async (request: Q.LmsImport) =>
    this.read(R.classList, { method: "POST", path: "/lms/import", body: { schema: Q.lmsImport, value: request } });
  updateLms = async () => this.read(R.lmsUpdate, { method: "POST", path: "/lms/update" });
  disconnectLms = async () => this.status({ method: "DELETE", path: "/lms" });

  listConnectedApps = async () => this.read(R.connectedApps, { method: "GET", path: "/connections" });
  removeConnectedApp = async (clientId: string) =>
    this.status({ method: "DELETE", path: `/connections/${segment(clientId)}` });

  sendUsage = async (batch: Q.UsageBatch) =>
    this.read(R.usageAccepted, { method: "POST", path: "/usage", body: { schema: Q.usageBatch, value: batch } });
}

async function errorCode(response: Response): Promise<string | null> {
  let text = "";
  try {
    text = await response.text();
  } catch {
    text = "";
  }
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    const code = (parsed as Record<string, unknown>).error;
    if (typeof code === "string") return code;
  }
  return null;
}
