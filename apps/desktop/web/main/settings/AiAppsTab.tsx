import { useState } from "react";
import { dayLabel } from "../../shared/text/day-label";
import { useApp, useModel } from "../app/context";
import { Button, Status } from "../app/ui";
import { appOf, outsideApps, type Connection } from "./apps-model";
import { Section } from "./controls";

// "Connected {day}", the day label in lower case for today and yesterday.
function connectedText(grantedAt: string, now: number): string {
  if (Number.isNaN(Date.parse(grantedAt))) return "Connected";
  const label = dayLabel(grantedAt, now);
  return `Connected ${label === "Today" || label === "Yesterday" ? label.toLowerCase() : label}`;
}

export function AiAppsTab() {
  const { account, clock } = useApp();
  const apps = account().settings.apps;
  const s = useModel(apps.store);
  const others = s.apps.filter((c) => !appOf(c));
  return (
    <div className="space-y-4" onPointerDown={() => apps.settle()} onKeyDown={() => apps.settle()}>
      <p className="text-lg font-bold">Velmora in your AI.</p>
      <Section title="AI apps">
        {outsideApps.map((app) => {
          const connection = s.apps.find((c) => appOf(c)?.id === app.id);
          return (
            <div key={app.id} className="flex items-center justify-between gap-4 py-3">
              <div>
                <p className="font-semibold">{app.name}</p>
                <p className="text-sm text-slate-500">
                  {connection ? connectedText(connection.granted_at, clock.now()) : s.copied === app.id ? "Address copied" : app.fact}
                </p>
              </div>
              {connection ? (
                <Remove connection={connection} />
              ) : (
                <Button kind="quiet" aria-label={`Add to ${app.name}`} onClick={() => void apps.add(app)}>
                  Add
                </Button>
              )}
            </div>
          );
        })}
        {others.map((c) => (
          <div key={c.client_id} className="flex items-center justify-between gap-4 py-3">
            <p className="font-semibold">{c.name}</p>
            <Remove connection={c} />
          </div>
        ))}
        <div className="flex items-center justify-between gap-4 py-3">
          <div className="min-w-0">
            <p className="font-semibold">Any other AI</p>
            <p className="truncate font-mono text-sm text-slate-500">{apps.address}</p>
          </div>
          <Button kind="quiet" onClick={() => void apps.copy()}>
            {s.copied === "address" ? "Copied" : "Copy"}
          </Button>
        </div>
      </Section>
      <Status text={s.status === "unavailable" ? "Unavailable offline." : s.message} />
    </div>
  );
}

function Remove({ connection }: { connection: Connection }) {
  const { account } = useApp();
  const apps = account().settings.apps;
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return (
      <Button kind="quiet" onClick={() => setAsking(true)}>
        Remove
      </Button>
    );
  }
  return (
    <span className="flex gap-1">
      <Button kind="danger" onClick={() => void apps.remove(connection.client_id)}>
        Remove
      </Button>
      <Button kind="quiet" onClick={() => setAsking(false)}>
        Cancel
      </Button>
    </span>
  );
}

