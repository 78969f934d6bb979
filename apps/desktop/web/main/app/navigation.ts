import { createStore, type StoreApi } from "zustand/vanilla";
import type { Card } from "../../shared/lecture/schemas";
import type { Phase } from "../signin/identity";

// Which screen the main window shows, and how the student moves between them.
//
//   AppModel          the screen ("home", "classes", "class", "followups", "review"), the open
//                     lecture and the settings tab; falls back to home with every new account
//   chooseScreen      the screen choice from the phase, the live recording and the screen

export type HomePage = "home" | "classes" | "class" | "followups";
export type Screen = HomePage | "review";

// What the review opens on: the lecture, its class's name as title, and where to start.
export interface ReviewTarget {
  lectureId: string;
  classId: string | null;
  title: string;
  anchorMs?: number;
  part?: "recap" | "quiz";
  ended?: boolean;
  // The cards the live session showed, handed over when a recording ends.
  cards?: readonly Card[];
}

export interface AppState {
  screen: Screen;
  review: ReviewTarget | null;
  settingsTab: string | null;
  // The narrow settings sheet shows its list of tabs instead of the tab.
  settingsListing: boolean;
}

export type Shown = "signin" | "terms" | "setup" | "empty" | "live" | "review" | HomePage;

export function chooseScreen(phase: Phase, live: boolean, screen: Screen): Shown {
  if (phase === "signin" || phase === "terms" || phase === "setup") return phase;
  if (phase === "loading") return "empty";
  if (live) return "live";
  return screen;
}

// Screens change with a transition keyed by this.
export const transitionKey = (phase: Phase) => (phase === "loading" || phase === "ready" ? "app" : phase);

export interface Tapper {
  tap(action: string): void;
}

export class AppModel {
  readonly store: StoreApi<AppState> = createStore<AppState>(() => ({
    screen: "home",
    review: null,
    settingsTab: null,
    settingsListing: false,
  }));

  constructor(private readonly usage: Tapper | null = null) {}

  get state(): AppState {
    return this.store.getState();
  }

  // A new account starts at home.
  accountChanged(): void {
    this.store.setState({ screen: "home", review: null, settingsTab: null, settingsListing: false });
  }

  setScreen(screen: HomePage): void {
    this.store.setState({ screen });
  }

  openLecture(target: ReviewTarget, how: "open" | "recap" | "quiz" = "open"): void {
    this.usage?.tap(how === "open" ? "lecture_open" : how === "recap" ? "lecture_recap" : "lecture_quiz");
    this.store.setState({ screen: "review", review: target });
  }

  // The end of a recording opens its review, wherever the student was.
  recordingEnded(target: ReviewTarget): void {
    this.store.setState({ screen: "review", review: { ...target, ended: true } });
  }

  openSettings(tab = "general"): void {
    this.store.setState({ settingsTab: tab });
  }

  closeSettings(): void {
    this.store.setState({ settingsTab: null, settingsListing: false });
  }

  listSettings(on: boolean): void {
    this.store.setState({ settingsListing: on });
  }
}

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

// Ctrl+, on Windows, Cmd+, on macOS; without Alt or Shift and not held down.
export function isSettingsShortcut(e: ShortcutKey, os: "windows" | "macos"): boolean {
  if (e.key !== "," || e.altKey || e.shiftKey || e.repeat) return false;
  return os === "macos" ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
}
