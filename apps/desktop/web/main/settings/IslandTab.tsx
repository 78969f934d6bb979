import { useEffect, useRef, type KeyboardEvent } from "react";
import { defaultKeys, normaliseChord, showChord } from "../../shared/platform";
import { useApp, useModel } from "../app/context";
import { Button } from "../app/ui";
import { rowLabel, type KeyRow } from "./chord-rules";
import { Choices, Row, Section, Switch } from "./controls";
import { lookInEffect } from "./general-model";

const looks = [
  { value: "notch" as const, label: "Notch", fact: "Fixed in the middle" },
  { value: "pill" as const, label: "Pill", fact: "Drag it anywhere" },
];

export function IslandTab() {
  const { settings, platform } = useApp();
  const g = settings.general;
  const s = useModel(g.store);
  return (
    <div className="space-y-6">
      <Section title="Look">
        <div className="py-3">
          <Choices label="The island's look" value={lookInEffect(s.island, platform.os)} choices={looks} disabled={!s.loaded} onChange={(look) => void g.chooseIsland(look)} />
        </div>
      </Section>
      <Section title="What it shows">
        <Row title="Lecture time">
          <Switch label="Lecture time" on={s.notchTime} disabled={!s.loaded} onChange={(on) => void g.showNotchTime(on)} />
        </Row>
        <Row title="Transcript">
          <Switch label="Transcript" on={s.notchTranscript} disabled={!s.loaded} onChange={(on) => void g.showNotchTranscript(on)} />
        </Row>
      </Section>
      <Section title="Keys">
        <KeyField row="assist" />
        <KeyField row="tuck" />
      </Section>
    </div>
  );
}

function KeyField({ row }: { row: KeyRow }) {
  const { settings, platform } = useApp();
  const { keys } = settings;
  const g = useModel(settings.general.store);
  const e = useModel(keys.store);
  const field = useRef<HTMLButtonElement>(null);
  const os = platform.os;
  const label = rowLabel(row, os);
  const chord = showChord(g.keys[row], os);
  const recording = e.recording === row;
  const refused = e.refused?.row === row ? e.refused.text : null;
  const isDefault = normaliseChord(g.keys[row]) === defaultKeys[row];
  useEffect(() => {
    if (recording) field.current?.focus();
  }, [recording]);

  const hear = (ev: KeyboardEvent<HTMLButtonElement>, type: "down" | "up") => {
    if (!recording) return;
    if (type === "down" && ev.key === "Tab") return keys.cancel();
    ev.preventDefault();
    ev.stopPropagation();
    if (ev.repeat) return;
    if (type === "down" && ev.key === "Escape") return keys.cancel();
    keys.press({ type, code: ev.code, metaKey: ev.metaKey, ctrlKey: ev.ctrlKey, altKey: ev.altKey, shiftKey: ev.shiftKey });
  };
  return (
    <div className="py-3">
      <div className="flex items-center justify-between gap-4">
        <p className="font-semibold">{label}</p>
        <div className="flex items-center gap-2">
          {!isDefault && !recording && (
            <Button kind="quiet" disabled={!g.loaded} onClick={() => void keys.reset(row)}>
              Reset
            </Button>
          )}
          <button
            ref={field}
            type="button"
            disabled={!g.loaded}
            aria-label={recording ? `${label}: press new keys` : `${label}: ${chord}. Change`}
            onClick={() => !recording && keys.record(row)}
            onKeyDown={(ev) => hear(ev, "down")}
            onKeyUp={(ev) => hear(ev, "up")}
            onBlur={() => recording && keys.cancel()}
            className={`min-w-[9rem] rounded-xl px-3 py-2 font-mono text-sm ring-1 disabled:opacity-40 ${recording ? "bg-indigo-50 ring-indigo-500" : "bg-slate-50 ring-slate-200"}`}
          >
            {recording ? e.held || "Press new keys" : chord}
          </button>
        </div>
      </div>
      {refused && (
        <p role="status" className="mt-1 text-right text-sm text-rose-700">
          {refused}
        </p>
      )}
    </div>
  );
}
