import { useApp, useModel } from "../app/context";
import { useLive } from "../app/live";
import { VersionRow } from "../updates/views";
import { Picker, Row, Section, Switch } from "./controls";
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
          <Picker
            label="Microphone"
            value={s.microphone ?? "auto"}
            options={options.map((o) => ({ value: o.value, text: o.fact ? `${o.label} · ${o.fact}` : o.label }))}
            disabled={!s.loaded}
            onOpen={() => void g.lookForMicrophones()}
            onChange={(v) => void g.chooseMicrophone(v)}
          />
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
