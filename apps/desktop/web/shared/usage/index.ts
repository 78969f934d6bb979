// Usage statistics of the main page: what is used and for how long, never what is said.
//
//   UsageModel     start, show(place), tap, changed, lectureUnavailable, share, flush,
//                  lectureEnded, forget
//   usageEvent     the zod schema of one event, with the closed value lists (screens, actions, ...)
//   ScreenMeter    time per screen and stretches of use
//   UsageQueue     the queue of at most 500 events and when it sends
export * from "./events";
export { ScreenMeter, leastMs, type Place } from "./meter";
export { UsageQueue, batchSize, queueLimit, type SendOutcome, type SendReason } from "./queue";
export { UsageModel, flushLimitMs } from "./model";
