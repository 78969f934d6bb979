import { systemClock, type Clock } from "../clock";
import { webLink } from "./links";
import { osFromUserAgent } from "./os";
import { browserHost, watchHover, watchPresence, type PageHost, type Presence } from "./presence";
import {
  captureStatus,
  checked,
  microphoneInfo,
  permissionAnswer,
  pillPosition,
  placement,
  slideEnd,
  telemetry,
  type Anchor,
  type CaptureOptions,
  type CaptureStatus,
  type CardTrigger,
  type LectureKeys,
  type LiveMode,
  type MainLayout,
  type MicrophoneInfo,
  type Os,
  type PageSize,
  type PermissionAnswer,
  type Placement,
  type SlideEnd,
  type Spot,
  type Telemetry,
} from "./records";
import { createSettings, settingsChanged, type DeviceSettings, type Settings } from "./settings";
import { subscribe } from "./subscribe";
import type { Transport } from "./transport";
import { updaterPlugin, type UpdaterPlugin } from "./updater";

type Off = () => void;

export interface Capture {
  start(options: CaptureOptions): Promise<void>;
  stop(): Promise<void>;
  requestMicrophone(): Promise<PermissionAnswer>;
  requestSystemAudio(): Promise<PermissionAnswer>;
  microphones(): Promise<MicrophoneInfo[]>;
  onState(handler: (status: CaptureStatus) => void): Off;
  // One server message, checked again by the lecture model.
  onSessionMessage(handler: (message: unknown) => void): Off;
  // The type name of a message the native side refused.
  onRejected(handler: (type: string) => void): Off;
  // A line about the recording the student should know ("system audio unavailable: …").
  onNotice(handler: (text: string) => void): Off;
  // The session's connection news: reconnections, dropped sockets, seconds of audio sent.
  onTelemetry(handler: (news: Telemetry) => void): Off;
  cardFeedback(atMs: number, useful: boolean): Promise<void>;
  cardDismissed(atMs: number, trigger: CardTrigger): Promise<void>;
  pinProfessor(segmentId: string): Promise<void>;
  catchUp(windowMin: 2 | 5 | 10): Promise<void>;
  suggest(): Promise<void>;
  keepGoing(): Promise<void>;
  setMode(mode: LiveMode): Promise<void>;
  assist(): Promise<void>;
  onAssist(handler: () => void): Off;
  readonly assistShortcut: string;
  setKeys(keys: LectureKeys): Promise<void>;
  tryKeys(chord: string): Promise<boolean>;
}

export interface Mascot {
  show(anchor: Anchor, spot: Spot | null): Promise<void>;
  hide(): Promise<void>;
  openPanel(big?: PageSize): Promise<void>;
  fitPanel(body: number, big?: PageSize): Promise<void>;
  closePanel(): Promise<void>;
  onPlacement(handler: (placement: Placement) => void): Off;
  placed(): Promise<Placement | null>;
  onLeave(handler: () => void): Off;
  onHover(handler: (hovered: boolean) => void): Off;
  slide(dx: number, dy: number): Promise<{ x: number; y: number } | null>;
  slideEnd(): Promise<SlideEnd>;
  onTuck(handler: () => void): Off;
  onOutside(handler: () => void): Off;
}

export interface MainWindow {
  show(): Promise<void>;
  hide(): Promise<void>;
  flyToNotch(): Promise<void>;
  fullBleed(on: boolean): Promise<void>;
  layout(layout: MainLayout): Promise<void>;
  onPresence(handler: (presence: Presence) => void): Off;
}

export interface Freeze {
  show(view: unknown): Promise<void>;
  update(view: unknown): Promise<void>;
  hide(): Promise<void>;
  putAway(): Promise<void>;
  onUpdate(handler: (view: unknown) => void): Off;
  onAsked(handler: () => void): Off;
  onPutAway(handler: () => void): Off;
  onView(handler: (view: unknown) => void): Off;
}

export interface SecureStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

export interface AuthSession {
  userId: string;
  email: string | null;
}

// The sign-in client as the bridge carries it; the main page's is built by its own factory.
export interface Auth {
  readonly required: boolean;
  providers(): Promise<{ google: boolean }>;
  restore(): Promise<AuthSession | null>;
  signInWithGoogle(): Promise<AuthSession>;
  signInWithEmail(email: string, onSent: () => void): Promise<AuthSession>;
  verifyEmailCode(email: string, code: string): Promise<AuthSession>;
  cancel(): void;
  token(): Promise<string>;
  signOut(): Promise<void>;
}

export interface LaunchRecord {
  version: string;
  previous: string | null;
  failed: string | null;
}

export interface Updates {
  check(onFound?: (version: string) => void): Promise<string | null>;
  restart(shouldContinue: () => boolean): Promise<void>;
  launched(): Promise<LaunchRecord | null>;
}

export interface Usage {
  relay(event: unknown): Promise<void>;
  onRelayed(handler: (event: unknown) => void): Off;
}

export interface Platform {
  readonly os: Os;
  readonly capture: Capture;
  readonly mascot: Mascot;
  readonly mainWindow: MainWindow;
  readonly deepLinks: { onOpen(handler: (url: string) => void): Off };
  readonly links: { open(url: string): Promise<void> };
  readonly clipboard: { writeText(text: string): Promise<void> };
  readonly secureStore: SecureStore;
  readonly settings: Settings;
  readonly loginItem: { enabled(): Promise<boolean>; setEnabled(on: boolean): Promise<void> };
  readonly freeze: Freeze;
  readonly usage: Usage;
  readonly auth: Auth;
  readonly updates: Updates;
}

export type PlatformBase = Omit<Platform, "auth" | "updates">;

export interface PlatformOptions {
  transport: Transport;
  userAgent?: string;
  clock?: Clock;
  host?: PageHost;
  clipboard?: { writeText(text: string): Promise<void> } | null;
  // The freeze window's start-up view, set by its start-up script.
  freezePreset?: () => unknown;
  auth?: (base: PlatformBase) => Auth;
  // The main page's update client, given the shell's updater plugins.
  updates?: (base: PlatformBase, updater: UpdaterPlugin) => Updates;
}

const noSignIn = () => Promise.reject(new Error("no sign-in in this window"));

export const standbyAuth: Auth = {
  required: false,
  providers: async () => ({ google: false }),
  restore: async () => null,
  signInWithGoogle: noSignIn,
  signInWithEmail: noSignIn,
  verifyEmailCode: noSignIn,
  cancel: () => undefined,
  token: noSignIn,
  signOut: async () => undefined,
};

export const standbyUpdates: Updates = {
  check: async () => null,
  restart: async () => undefined,
  launched: async () => null,
};

declare global {
  interface Window {
    __VL_FREEZE__?: unknown;
  }
}

function pageClipboard(): { writeText(text: string): Promise<void> } | null {
  if (typeof navigator === "undefined" || !navigator.clipboard) return null;
  return { writeText: (text) => navigator.clipboard.writeText(text) };
}

export function createPlatform(options: PlatformOptions): Platform {
  const t = options.transport;
  const clock = options.clock ?? systemClock;
  const os = osFromUserAgent(options.userAgent ?? (typeof navigator === "undefined" ? "" : navigator.userAgent));
  const host = options.host ?? browserHost();
  const clipboard = options.clipboard === undefined ? pageClipboard() : options.clipboard;
  const freezePreset =
    options.freezePreset ?? (() => (typeof window === "undefined" ? undefined : window.__VL_FREEZE__));

  const call = (command: string, args?: Record<string, unknown>) => t.invoke(command, args);
  const done = (command: string, args?: Record<string, unknown>) => call(command, args).then(() => undefined);
  const on = (event: string, handler: (payload: unknown) => void, ready?: () => void) =>
    subscribe(t, event, handler, ready);
  const onChecked = <T>(event: string, check: (v: unknown) => T, handler: (v: T) => void) =>
    on(event, (payload) => {
      let value: T;
      try {
        value = check(payload);
      } catch {
        return;
      }
      handler(value);
    });
  const onSignal = (event: string, handler: () => void) => on(event, () => handler());
  const broadcast = (event: string, payload: unknown) =>
    done("plugin:event|emit", { event, payload }).catch(() => undefined);

  const capture: Capture = {
    start: (options) => done("capture_start", { options }),
    stop: () => done("capture_stop"),
    requestMicrophone: () => call("request_microphone").then(checked(permissionAnswer, "request_microphone")),
    requestSystemAudio: () => call("request_system_audio").then(checked(permissionAnswer, "request_system_audio")),
    microphones: () =>
      call("microphones").then(
        (answer) => {
          const list = microphoneInfo.array().safeParse(answer);
          return list.success ? list.data : [];
        },
        () => [],
      ),
    onState: (handler) => onChecked("capture://state", checked(captureStatus, "capture://state"), handler),
    onSessionMessage: (handler) => on("session://message", handler),
    onRejected: (handler) =>
      on("session://rejected", (payload) => handler(typeof payload === "string" ? payload : "unknown")),
    onNotice: (handler) =>
      on("capture://notice", (payload) => {
        if (typeof payload === "string" && payload !== "") handler(payload);
      }),
    onTelemetry: (handler) => onChecked("session://telemetry", checked(telemetry, "session://telemetry"), handler),
    cardFeedback: (atMs, useful) => done("card_feedback", { atMs, useful }),
    cardDismissed: (atMs, trigger) => done("card_dismissed", { atMs, trigger }),
    pinProfessor: (segmentId) => done("pin_professor", { segmentId }),
    catchUp: (windowMin) => done("catch_up", { windowMin }),
    suggest: () => done("suggest"),
    keepGoing: () => done("keep_going"),
    setMode: (mode) => done("set_mode", { mode }),
    assist: () => done("assist"),
    onAssist: (handler) => onSignal("assist://asked", handler),
    assistShortcut: os === "macos" ? "⌘⇧Space" : "Ctrl+Shift+Space",
    setKeys: (keys) => done("keys_set", { keys }),
    tryKeys: (chord) => call("keys_try", { chord }).then((answer) => answer === true),
  };

  const mascot: Mascot = {
    show: (anchor, spot) => done("mascot_show", { anchor, spot }),
    hide: () => done("mascot_hide"),
    openPanel: (big = false) => done("panel_open", { big }),
    fitPanel: (body, big = false) => done("panel_fit", { body, big }),
    closePanel: () => done("panel_close"),
    onPlacement: (handler) => onChecked("mascot://placement", checked(placement, "mascot://placement"), handler),
    placed: () => call("mascot_placement").then(checked(placement.nullable(), "mascot_placement")),
    onLeave: (handler) => onSignal("mascot://leave", handler),
    onHover: (handler) =>
      os === "windows"
        ? watchHover(host, (h) => on("mascot://hover", h), handler)
        : on("mascot://hover", (payload) => handler(payload === true)),
    slide: (dx, dy) => call("mascot_slide", { dx, dy }).then(checked(pillPosition, "mascot_slide")),
    slideEnd: () => call("mascot_slide_end").then(checked(slideEnd, "mascot_slide_end")),
    onTuck: (handler) => onSignal("mascot://tuck", handler),
    onOutside: (handler) => onSignal("mascot://outside", handler),
  };

  const mainWindow: MainWindow = {
    show: () => done("main_show"),
    hide: () => done("main_hide"),
    flyToNotch: () => done("main_fly_to_notch"),
    fullBleed: (on) => done("main_full_bleed", { on }),
    layout: (layout) => done("main_layout", { layout }),
    onPresence: (handler) =>
      watchPresence(host, clock, () => call("plugin:window|is_visible").then((v) => v !== false), handler),
  };

  const secureStore: SecureStore = {
    get: (key) => call("secure_get", { key }).then((v) => (typeof v === "string" ? v : null)),
    set: (key, value) => done("secure_set", { key, value }),
    delete: (key) => done("secure_delete", { key }),
  };

  const settings = createSettings(
    secureStore,
    (record: DeviceSettings) => broadcast(settingsChanged, record),
    (handler) => on(settingsChanged, handler),
  );

  const freeze: Freeze = {
    show: (view) => done("freeze_show", { view }),
    update: (view) => broadcast("freeze://update", view),
    hide: () => done("freeze_hide"),
    putAway: async () => {
      await broadcast("freeze://put-away", null);
      await done("freeze_hide");
    },
    onUpdate: (handler) => on("freeze://update", handler, () => void broadcast("freeze://asked", null)),
    onAsked: (handler) => onSignal("freeze://asked", handler),
    onPutAway: (handler) => onSignal("freeze://put-away", handler),
    onView: (handler) => {
      const preset = freezePreset();
      if (preset !== undefined && preset !== null) handler(preset);
      return on("freeze://view", handler);
    },
  };

  const base: PlatformBase = {
    os,
    capture,
    mascot,
    mainWindow,
    deepLinks: {
      onOpen: (handler) => on("link://opened", (payload) => typeof payload === "string" && handler(payload)),
    },
    links: {
      open: async (url) => {
        const link = webLink(url);
        if (link === null) throw new Error("not a web link");
        await done("plugin:opener|open_url", { url: link });
      },
    },
    clipboard: {
      writeText: async (text) => {
        if (!clipboard) throw new Error("no clipboard");
        await clipboard.writeText(text);
      },
    },
    secureStore,
    settings,
    loginItem: {
      enabled: () => call("login_item_get").then((v) => v === true, () => false),
      setEnabled: (on) => done("login_item_set", { on }),
    },
    freeze,
    usage: {
      relay: (event) => broadcast("usage://relayed", event),
      onRelayed: (handler) => on("usage://relayed", handler),
    },
  };
  const auth = (options.auth ?? (() => standbyAuth))(base);
  const updates = (options.updates ?? (() => standbyUpdates))({ ...base }, updaterPlugin(t));
  return { ...base, auth, updates };
}

// The start-up question of the smoke test: how many seconds to record, or null.
export function smokeRecordSeconds(transport: Transport): Promise<number | null> {
  return transport.invoke("smoke_record_seconds").then(
    (v) => (typeof v === "number" && Number.isFinite(v) ? v : null),
    () => null,
  );
}

