import { defaultKeys, normaliseChord } from "../../shared/platform";
import type { SettingName, SettingValue } from "../../shared/usage";
import type { CalledOnState } from "./called-on";
import type { GeneralState } from "./general-model";

// Which setting changes the usage statistics hear, between two loaded states of the tabs.

type Change = [SettingName, SettingValue];

const onOff = (on: boolean): SettingValue => (on ? "on" : "off");
const chosen = (chord: string, row: "assist" | "tuck"): SettingValue =>
  normaliseChord(chord) === defaultKeys[row] ? "automatic" : "chosen";

export function generalChanges(before: GeneralState, after: GeneralState): Change[] {
  if (!before.loaded || !after.loaded) return [];
  const changes: Change[] = [];
  if (before.microphone !== after.microphone) {
    changes.push(["microphone", after.microphone === null ? "automatic" : "chosen"]);
  }
  if (before.openAtLogin !== after.openAtLogin) changes.push(["open_at_login", onOff(after.openAtLogin)]);
  if (before.notchTime !== after.notchTime) changes.push(["notch_time", onOff(after.notchTime)]);
  if (before.notchTranscript !== after.notchTranscript) changes.push(["notch_transcript", onOff(after.notchTranscript)]);
  if (before.onName !== after.onName) changes.push(["on_name", after.onName]);
  if (before.island !== after.island && after.island !== null) changes.push(["island", after.island]);
  if (before.keys.assist !== after.keys.assist) changes.push(["assist_keys", chosen(after.keys.assist, "assist")]);
  if (before.keys.tuck !== after.keys.tuck) changes.push(["tuck_keys", chosen(after.keys.tuck, "tuck")]);
  return changes;
}

export function sensitivityChange(before: CalledOnState, after: CalledOnState): Change[] {
  if (!before.ready || !after.ready || before.sensitivity === after.sensitivity) return [];
  return [["cue_cards", after.sensitivity]];
}
