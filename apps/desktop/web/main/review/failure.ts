import { ApiError, RecordError, SignInError } from "../../shared/api";
import type { Failure } from "./state";

// The review's own time limit on reading a lecture.
export class TimeLimit extends Error {
  override readonly name = "TimeLimit";
}

// Why a lecture did not load, as the screen and the usage statistics name it.
export function failureOf(error: unknown, online: boolean): Failure {
  if (!online) return { reason: "offline", status: null };
  if (error instanceof TimeLimit || (error instanceof Error && error.name === "AbortError")) return { reason: "timeout", status: null };
  if (error instanceof SignInError) return { reason: "auth", status: null };
  if (error instanceof ApiError) {
    return { reason: error.status === 401 || error.status === 403 ? "auth" : "http", status: error.status };
  }
  if (error instanceof RecordError) return { reason: "parse", status: null };
  if (error instanceof TypeError) return { reason: "offline", status: null };
  return { reason: "other", status: null };
}
