// The failures of a service call besides the transport's own.

// The service answered with a status outside 200-299.
export class ApiError extends Error {
  override readonly name = "ApiError";
  constructor(
    readonly status: number,
    // The request path after /v1, with its query.
    readonly path: string,
    // The "error" member of a JSON answer when it is a text.
    readonly code: string | null,
  ) {
    super(`${path} answered ${status}`);
  }
}

// No token could be had for the request.
export class SignInError extends Error {
  override readonly name = "SignInError";
  constructor(readonly reason: unknown) {
    super("no token for the request");
  }
}

// A request body or an answer that does not fit its record; `issues` says where.
export class RecordError extends Error {
  override readonly name = "RecordError";
  constructor(
    readonly path: string,
    readonly side: "request" | "answer",
    readonly issues: string,
  ) {
    super(`the ${side} of ${path} does not fit its record: ${issues}`);
  }
}
