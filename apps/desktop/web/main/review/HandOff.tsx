import { Figure } from "../../island/Figure";
import { useModel } from "../app/context";
import { Button } from "../app/ui";
import type { ReviewState } from "./state";
import { appInUse, canConnect, connectedApp, type HandOffTexts, type YourAiModel } from "./your-ai/model";
import { appOf, outsideApps } from "./your-ai/apps";
import type { YourAi } from "../../shared/platform";

// The app's mark: its first letter on its colour (the apps' own logos are not shipped).
const colours: Record<YourAi, string> = { chatgpt: "bg-emerald-600", claude: "bg-orange-500", gemini: "bg-blue-600", grok: "bg-slate-900" };

export function AppMark({ app, size = "h-8 w-8" }: { app: YourAi | null; size?: string }) {
  return (
    <span aria-hidden="true" className={`inline-flex ${size} items-center justify-center rounded-xl text-sm font-bold text-white ${app ? colours[app] : "bg-slate-400"}`}>
      {app ? appOf(app).name[0] : "AI"}
    </span>
  );
}

export function HandOff(props: { s: ReviewState; yourAi: YourAiModel; os: "windows" | "macos"; texts: () => HandOffTexts; transcript: () => string }) {
  const { s, yourAi } = props;
  const y = useModel(yourAi.store);
  const known = y.app !== null || y.connected.length > 0;
  const app = appInUse(y);
  const name = appOf(app).name;
  const connected = connectedApp(y);
  const loaded = s.status === "ready";
  const cards = loaded ? s.cardMoments.length : s.cards.length;
  const facts = [s.title, loaded && `${s.minutes} min`, cards > 0 && `${cards} ${cards === 1 ? "card" : "cards"}`].filter(Boolean);
  const status =
    y.failed === "send"
      ? "Could not copy the lecture. Try again."
      : y.failed === "connect"
        ? "Could not copy the address. Try again."
        : y.copied
          ? `Lecture copied. Press ${props.os === "macos" ? "⌘V" : "Ctrl+V"} in ${appOf(y.copied).name}.`
          : y.connecting === "claude"
            ? "Finish in Claude, then come back."
            : y.connecting
              ? `Address copied. Paste it in ${appOf(y.connecting).name}.`
              : null;

  return (
    <div className="mx-auto max-w-xl py-10 text-center">
      <div className="flex items-center justify-center gap-3">
        <span className="inline-block origin-center scale-[2] px-3">
          <Figure mood="listening" flame={false} label="Velmora" />
        </span>
        <span aria-hidden="true" className="text-slate-300">→</span>
        <AppMark app={known ? app : null} size="h-12 w-12" />
      </div>
      <p className="mt-5 text-sm text-slate-500">{facts.join(" · ")}</p>
      <h1 className="mt-1 text-2xl font-bold text-slate-900">Send this lecture to {known ? name : "your AI"}</h1>
      {!connected && (
        <fieldset className="mt-6">
          <legend className="text-xs font-semibold uppercase tracking-wide text-slate-500">Send to</legend>
          <div className="mt-2 flex justify-center gap-2">
            {outsideApps.map((a) => (
              <label key={a.id} className={`flex cursor-pointer items-center gap-2 rounded-full px-3 py-1.5 text-sm ring-1 ${a.id === app ? "bg-slate-900 text-white ring-slate-900" : "bg-white text-slate-800 ring-slate-200"}`}>
                <input type="radio" name="your-ai" className="sr-only" checked={a.id === app} onChange={() => yourAi.pick(a.id)} />
                <AppMark app={a.id} size="h-5 w-5" />
                {a.name}
              </label>
            ))}
          </div>
        </fieldset>
      )}
      {loaded && (
        <div className="mt-6 flex justify-center gap-2">
          <Button onClick={() => void yourAi.send(props.texts())}>Send to {name}</Button>
          <Button kind="quiet" onClick={() => void yourAi.copyTranscript(props.transcript())}>
            {y.transcript ? "Copied" : "Copy transcript"}
          </Button>
        </div>
      )}
      {status && (
        <p role="status" className="mt-4 text-sm text-slate-700">
          {status}
        </p>
      )}
      <div className="mt-8 flex flex-col items-center gap-2">
        {canConnect(y) && (
          <Button kind="link" onClick={() => void yourAi.connect()}>
            Connect so it reads every class
          </Button>
        )}
        <Button kind="link" onClick={() => yourAi.setVelmora(true)}>
          Or use Velmora AI instead
        </Button>
      </div>
    </div>
  );
}
