import type { YourAi } from "../../../shared/platform";
import { outsideApps as connectable } from "../../settings/apps-model";

// The outside AI apps a lecture can be handed to, in the order the hand-off page lists them.

export type Connects = "paid" | "free" | "no";

export interface OutsideApp {
  id: YourAi;
  name: string;
  connects: Connects;
  home: string;
  // Takes the question as its "q" parameter.
  ask: string;
}

export const outsideApps: readonly OutsideApp[] = [
  { id: "chatgpt", name: "ChatGPT", connects: "paid", home: "https://chatgpt.com/", ask: "https://chatgpt.com/" },
  { id: "claude", name: "Claude", connects: "free", home: "https://claude.ai/new", ask: "https://claude.ai/new" },
  { id: "gemini", name: "Gemini", connects: "no", home: "https://gemini.google.com/app", ask: "https://gemini.google.com/app" },
  { id: "grok", name: "Grok", connects: "paid", home: "https://grok.com/", ask: "https://grok.com/" },
];

export const appOf = (id: YourAi): OutsideApp => outsideApps.find((a) => a.id === id)!;

// The page where the app adds the service's MCP address: the same one the settings open.
export const connectorPage = (id: YourAi, mcp: string): string => connectable.find((a) => a.id === id)!.connector(mcp);

// The app's ask address with the question in "q".
export function askAddress(app: OutsideApp, question: string): string {
  const url = new URL(app.ask);
  url.searchParams.set("q", question);
  return url.toString();
}

// The outside app a connection of the service stands for, by its name.
export function appOfConnection(name: string): YourAi | null {
  const plain = name.trim().replace(/\s+/g, " ").toLowerCase();
  return outsideApps.find((a) => a.name.toLowerCase() === plain)?.id ?? null;
}
