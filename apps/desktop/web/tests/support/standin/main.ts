import { startStandIn } from "./server";

// `make run` starts this: the stand-in service on a fixed loopback port until it is stopped.
//   vite-node tests/support/standin/main.ts [port]
const port = Number(process.argv[2] ?? process.env.VL_STAND_IN_PORT ?? 8787);
const publishableKey = process.env.VL_STAND_IN_KEY ?? "stand-in-publishable-key";

const standIn = await startStandIn({
  port,
  publishableKey,
  verbose: true,
  print: (line) => console.log(`stand-in: ${line}`),
});
console.log(`stand-in: the lecture and sign-in services answer at ${standIn.url} (REST under /v1, the live session at /v1/session, sign-in under /auth/v1)`);
console.log("stand-in: a recording plays a scripted lecture on eigenvalues as its audio arrives");
console.log("stand-in: sign in with any e-mail address; its code appears here");

const stop = () => void standIn.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
