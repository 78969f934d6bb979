// The lecture service's REST API as the main page uses it.
//
//   ApiClient                 one method per operation; answers checked against their records
//   ApiError, SignInError,    what a call can fail with besides the transport's own failure
//   RecordError
//   records (R.*)             zod schemas of every answer, with their types (Class, Lecture, ...)
//   requests (Q.*)            zod schemas of every request body
//   readBuildSettings,        the page's build settings and the addresses derived from the base
//   pageBuildSettings,
//   addresses
//   readServiceDate           a service date text as a calendar day, an instant or plain text
export { ApiClient, type ApiClientOptions } from "./client";
export { ApiError, RecordError, SignInError } from "./errors";
export * as R from "./records";
export * as Q from "./requests";
export type * from "./records";
export type {
  ChatRequest, ClassCreate, FollowupChange, LectureStartRequest, LmsImport, MaterialRequest, NameRequest,
  TermsAgreement, UsageBatch,
} from "./requests";
export * as F from "./fields";
export { isIanaZone } from "./fields";
export { addresses, developmentApiBase, pageBuildSettings, readBuildSettings, type BuildSettings } from "./settings";
export { readServiceDate, type ServiceDate } from "./dates";
