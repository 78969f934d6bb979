import { useApp, useModel } from "../app/context";
import { useLive } from "../app/live";
import { VersionRow } from "../updates/views";
import { Row, Section, Switch } from "./controls";
import { microphoneOptions } from "./general-model";

export function GeneralTab() {
  const { settings } = useApp();
  const g = settings.general;
  const s = useModel(g.store);
  const live = useLive();
  const options = microphoneOptions(s.microphones, s.microphone);
  return (
    <div className="space-y-6">
      <Section title="General">
        <Row title="Microphone" note={live ? "From the next class" : undefined}>
          <select
            aria-label="Microphone"
            disabled={!s.loaded}
            value={s.microphone ?? "auto"}
            onFocus={() => void g.lookForMicrophones()}
            onMouseDown={() => void g.lookForMicrophones()}
            onChange={(e) => void g.chooseMicrophone(e.target.value)}
            className="max-w-[16rem] rounded-xl border border-slate-300 bg-white px-3 py-2 text-sm disabled:opacity-40"
          >
            {options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.fact ? `${o.label} · ${o.fact}` : o.label}
              </option>
            ))}
          </select>
        </Row>
        <Row title="Open at login">
          <Switch label="Open at login" on={s.openAtLogin} disabled={!s.loaded} onChange={(on) => void g.openAtLogin(on)} />
        </Row>
        <Row title="Share usage stats" note="Taps and time, never what’s said">
          <Switch label="Share usage stats" on={s.usageStats} disabled={!s.loaded} onChange={(on) => void g.shareUsage(on)} />
        </Row>
        <VersionRow />
      </Section>
    </div>
  );
}
