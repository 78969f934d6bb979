import { slots } from "../app/slots";
import { UpdateNotice } from "../updates/views";
import { AccountChip } from "./AccountChip";
import { SettingsSheet } from "./SettingsSheet";
import { createElement } from "react";

// Hangs the settings sheet, the account chip and the update notice into the main window.
export function registerSettings(): void {
  slots.Settings = SettingsSheet;
  slots.AccountChip = AccountChip;
  slots.Overlay = () => createElement(UpdateNotice);
}
