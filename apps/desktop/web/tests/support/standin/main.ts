import { appendFileSync } from "node:fs";
import { lectures } from "./lecture-script";
import { startStandIn } from "./server";

// `make run` and the end-to-end tests start this: the stand-in service on a loopback port until it
// is stopped.
//   vite-node tests/support/standin/main.ts [port]
// Port 0 picks a free port; the address line below names it. With VL_STAND_IN_JOURNAL set, every
// request and every e-mail is also appended to that file as one line of JSON ({"request": ...} or
// {"mail": {email, code, link}}), which a test reads while the service runs, and so is what each
// live session does ({"live": {session, connected | received | sent | fault}}).
// VL_STAND_IN_LECTURE names the lecture a recording plays ("lecture", the default, "quick",
// "quick-over": the quick one, after which the class is over, or "long": three hours of the
// lecture heard in its first minute, then the lecture going on);
// with VL_STAND_IN_AUDIO set to a folder, each session connection's Ogg Opus stream is written
// there as it arrives ("<session id>-<n>.opus").
const port = Number(process.argv[2] ?? process.env.VL_STAND_IN_PORT ?? 8787);
const publishableKey = process.env.VL_STAND_IN_KEY ?? "stand-in-publishable-key";
const journal = process.env.VL_STAND_IN_JOURNAL;

const standIn = await startStandIn({
  port,
  publishableKey,
  verbose: true,
  print: (line) => console.log(`stand-in: ${line}`),
  ...(journal ? { record: (entry) => appendFileSync(journal, `${JSON.stringify(entry)}\n`) } : {}),
  // A folder with a signed release to serve over https (see update-host.ts).
  ...(process.env.VL_STAND_IN_UPDATES ? { updates: process.env.VL_STAND_IN_UPDATES } : {}),
});
const lecture = process.env.VL_STAND_IN_LECTURE ?? "lecture";
const script = lectures[lecture];
if (!script) throw new Error(`VL_STAND_IN_LECTURE: no lecture "${lecture}" (${Object.keys(lectures).join(", ")})`);
standIn.live.script = script;
standIn.live.audioFolder = process.env.VL_STAND_IN_AUDIO || null;
console.log(`stand-in: the lecture and sign-in services answer at ${standIn.url} (REST under /v1, the live session at /v1/session, sign-in under /auth/v1)`);
console.log("stand-in: a recording plays a scripted lecture on eigenvalues as its audio arrives");
if (standIn.updates) console.log(`stand-in: updates at ${standIn.updates.manifestUrl}`);
console.log("stand-in: sign in with any e-mail address; its code appears here");

const stop = () => void standIn.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
