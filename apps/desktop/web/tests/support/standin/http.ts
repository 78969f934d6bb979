import type { IncomingMessage, ServerResponse } from "node:http";
import type { z } from "zod";

// The plumbing shared by the stand-in's routes: one request as the routes see it, and answers.

export interface Request {
  method: string;
  // The raw path and query as sent, still percent-encoded.
  target: string;
  path: string;
  segments: string[];
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  text: string;
  json: unknown;
}

// One piece of a streamed answer, written after a pause.
export interface Piece {
  text: string;
  afterMs: number;
}

export class Answer {
  constructor(
    readonly status: number,
    readonly body: string | null,
    readonly type = "application/json",
    readonly headers: Record<string, string> = {},
  ) {}
}

// An answer written piece by piece on a socket that sends each at once; one that stalls stays open
// after its last piece until the client goes away.
export class StreamedAnswer {
  constructor(
    readonly status: number,
    readonly type: string,
    readonly pieces: Piece[],
    readonly stall = false,
  ) {}
}

export const json = (status: number, value: unknown) => new Answer(status, JSON.stringify(value));
export const empty = (status = 204) => new Answer(status, null);
export const failure = (status: number, code: string) => json(status, { error: code });

// Answers with a record checked against the page's own schema, so that the stand-in never hands
// the pages something the real service could not send.
export function record<S extends z.ZodType>(schema: S, value: z.input<S>, status = 200): Answer {
  const checked = schema.safeParse(value);
  if (!checked.success) {
    return json(500, { error: "stand_in_fault", issues: checked.error.issues.map((i) => `${i.path.join(".")}: ${i.message}`) });
  }
  return json(status, value);
}

export async function readRequest(req: IncomingMessage): Promise<Request> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString("utf8");
  const target = req.url ?? "/";
  const url = new URL(target, "http://stand-in");
  let body: unknown = undefined;
  if (text !== "") {
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
  }
  const raw = target.split("?")[0] ?? "/";
  return {
    method: req.method ?? "GET",
    target,
    path: url.pathname,
    segments: raw.split("/").filter((s) => s !== "").map((s) => decodeURIComponent(s)),
    query: url.searchParams,
    headers: req.headers,
    text,
    json: body,
  };
}

export const cors: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET,POST,PUT,DELETE",
  "access-control-allow-headers": "authorization,content-type,apikey",
  "access-control-max-age": "600",
};

export function write(res: ServerResponse, answer: Answer | StreamedAnswer): void {
  if (answer instanceof StreamedAnswer) {
    void stream(res, answer);
    return;
  }
  const headers: Record<string, string> = { ...cors, ...answer.headers, "cache-control": "no-store" };
  if (answer.body !== null) headers["content-type"] = answer.type;
  res.writeHead(answer.status, headers);
  res.end(answer.body ?? undefined);
}

async function stream(res: ServerResponse, answer: StreamedAnswer): Promise<void> {
  res.socket?.setNoDelay(true);
  res.writeHead(answer.status, { ...cors, "cache-control": "no-store", "content-type": answer.type });
  res.flushHeaders();
  for (const piece of answer.pieces) {
    if (piece.afterMs > 0) await new Promise((resolve) => setTimeout(resolve, piece.afterMs));
    if (res.destroyed) return;
    res.write(piece.text);
  }
  if (!answer.stall) res.end();
}
