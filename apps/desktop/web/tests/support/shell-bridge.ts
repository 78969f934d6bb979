import { createPlatform, pageTransport, smokeRecordSeconds } from "../../shared/platform";

// Runs inside the program's webviews for the real-shell test: the pages' own bridge over the
// shell's page interface. "?role=main" calls commands and broadcasts; "?role=second" listens in
// a second window. Each reports what it saw as the event "test://report".

const transport = pageTransport();
const platform = createPlatform({ transport });
const report = (payload: unknown) => transport.invoke("plugin:event|emit", { event: "test://report", payload });
const failure = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function main(): Promise<void> {
  const seen: Record<string, unknown> = { window: transport.label, os: platform.os };
  // The second window's listener says it is ready with "freeze://asked"; the test opens that window
  // only once this one listens.
  const asked = new Promise<void>((resolve) => {
    const stop = platform.freeze.onAsked(() => {
      stop();
      resolve();
    });
  });
  await new Promise((r) => setTimeout(r, 100));
  await report({ window: transport.label, listening: true });
  // What was seen so far, should a step never end.
  setTimeout(() => void report({ window: transport.label, stuck: seen }), 45_000);
  seen.smoke = await smokeRecordSeconds(transport);
  seen.version = await transport.invoke("plugin:app|version");
  seen.microphones = await platform.capture.microphones();
  seen.suggest = await platform.capture.suggest().then(() => "done", failure);
  seen.mailto = await platform.links.open("mailto:ada@example.org").then(() => "opened", failure);
  seen.shown = await platform.mainWindow.show().then(() => "shown", failure);
  seen.presence = await new Promise((resolve) => {
    const stop = platform.mainWindow.onPresence((p) => {
      stop();
      resolve(p);
    });
  });
  await asked;
  await platform.freeze.update({ name: "Ada", asked: "What is an eigenvalue?" });
  // A loopback service, as `make run` gives the pages one: reached from the program's own scheme
  // through the policy's http://localhost allowance.
  const port = new URLSearchParams(location.search).get("port");
  seen.loopback = await fetch(`http://localhost:${port}/v1/home`).then((r) => r.json(), failure);
  seen.settings = await platform.settings.write({ islandAt: 0.5 }).then(async () => (await platform.settings.read()).islandAt, failure);
  await report(seen);
}

function second(): void {
  platform.freeze.onUpdate((view) => void report({ window: transport.label, view }));
  platform.settings.onChanged((s) => void report({ window: transport.label, islandAt: s.islandAt }));
}

if (new URLSearchParams(location.search).get("role") === "second") second();
else void main().catch((e: unknown) => report({ window: transport.label, failed: failure(e) }));
