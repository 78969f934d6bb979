import { createStore, type StoreApi } from "zustand/vanilla";
import type { Clock } from "../clock";
import type { Capture } from "../platform/platform";
import { applyMessage, type Queued } from "./apply";
import { isUpgrade, shows } from "./cards";
import { captureStatus } from "../platform/records";
import { serverMessageSchema, type Card, type ServerMessage } from "./schemas";
import { cardKey, initialLectureState, isProvisional, type LectureState, type SlidesPicked, type SlidesTrouble, type Tool, type ToolLine } from "./state";
import { arrivalOf } from "./transcript";

// What the model needs of the platform's capture member.
export type LectureCapture = Pick<
  Capture,
  | "onState"
  | "onSessionMessage"
  | "onAssist"
  | "assist"
  | "catchUp"
  | "suggest"
  | "keepGoing"
  | "setMode"
  | "pinProfessor"
  | "cardFeedback"
  | "cardDismissed"
>;

export interface LecturePlatform {
  capture: LectureCapture;
}

const FLUSH_EVERY_MS = 250;
const WITHDRAW_NAME_MS = 30_000;
const WITHDRAW_OTHER_MS = 15_000;
const CARD_HIDE_MS = 45_000;
const CARD_HOLD_MS = 10_000;
const CARD_ALERT_MS = 2_600;
const CARD_USEFUL_MS = 15_000;
const ASSIST_WAIT_MS = 15_000;
const ASSIST_NOTE_MS = 5_000;
const TOOL_WAIT_MS = 15_000;
const TOOL_READY_MS = 60_000;
const TOOL_EMPTY_MS = 5_000;
const MARK_MS = 900;
const MODE_PENDING_MS = 5_000;
const MODE_QUIET_MS = 1_500;

const URGENT = new Set<ServerMessage["type"]>(["card", "card_withdrawn", "assist_empty", "class_over", "kept_going", "mode", "ended"]);
const isUrgent = (m: ServerMessage) => URGENT.has(m.type) || (m.type === "answer" && m.state !== "listening");

const ignore = () => undefined;

// One named timer that a new plan replaces.
class Slot {
  private cancel: (() => void) | null = null;
  constructor(private readonly clock: Clock) {}
  plan(action: () => void, ms: number): void {
    this.clear();
    this.cancel = this.clock.schedule(() => {
      this.cancel = null;
      action();
    }, ms);
  }
  clear(): void {
    this.cancel?.();
    this.cancel = null;
  }
}

export class LectureModel {
  readonly store: StoreApi<LectureState>;

  private readonly capture: LectureCapture;
  private readonly unlisten: (() => void)[];
  private readonly ended = new Set<() => void>();

  private queue: Queued[] = [];
  private lastFlush = Number.NEGATIVE_INFINITY;
  private readonly flushTimer: Slot;
  private wordCount = 0;

  // Card timers.
  private readonly withdrawTimer: Slot;
  private readonly hideTimer: Slot;
  private readonly alertTimer: Slot;
  private readonly usefulTimer: Slot;
  private provisionalAt: number | null = null;
  private hideDeadline = 0;
  private pointer = false;

  private readonly assistTimer: Slot;
  private readonly toolTimer: Slot;
  private readonly markTimer: Slot;
  private modeAskedAt: number | null = null;
  private modeAnsweredAt: number | null = null;
  private readonly timers: Slot[];

  constructor(platform: LecturePlatform, private readonly clock: Clock) {
    this.capture = platform.capture;
    this.store = createStore<LectureState>(() => initialLectureState);
    this.timers = [];
    const slot = () => {
      const s = new Slot(clock);
      this.timers.push(s);
      return s;
    };
    this.flushTimer = slot();
    this.withdrawTimer = slot();
    this.hideTimer = slot();
    this.alertTimer = slot();
    this.usefulTimer = slot();
    this.assistTimer = slot();
    this.toolTimer = slot();
    this.markTimer = slot();
    this.unlisten = [
      this.capture.onSessionMessage((payload) => this.intake(payload)),
      this.capture.onAssist(() => this.assistAsked()),
      this.capture.onState((payload) => this.captureState(payload)),
    ];
  }

  get state(): LectureState {
    return this.store.getState();
  }

  onEnded(handler: () => void): () => void {
    this.ended.add(handler);
    return () => this.ended.delete(handler);
  }

  dispose(): void {
    for (const stop of this.unlisten) stop();
    for (const t of this.timers) t.clear();
    this.ended.clear();
    this.queue = [];
  }

  private set(next: LectureState): void {
    const before = this.state;
    if (next === before) return;
    this.store.setState(next, true);
    if (next.status === "ended" && before.status !== "ended") for (const h of [...this.ended]) h();
  }

  private update(change: (s: LectureState) => LectureState): void {
    this.set(change(this.state));
  }

  // --- intake and batching ---

  private intake(payload: unknown): void {
    const read = serverMessageSchema.safeParse(typeof payload === "string" ? parseJson(payload) : payload);
    if (!read.success) {
      this.update((s) => ({ ...s, rejected: s.rejected + 1 }));
      return;
    }
    const m = read.data;
    if (m.type === "card" && this.state.dismissed.includes(cardKey(m))) return;
    switch (m.type) {
      case "catch_up_result":
      case "catch_up_empty":
      case "suggest_result":
      case "suggest_empty":
        this.toolAnswer(m);
        return;
    }
    const before = this.state;
    const card = m.type === "card" ? stripType(m) : null;
    const showing = card ? shows(before, card) : false;
    const resend = card ? card.trigger === "assist" && before.assist === "asking" && isUpgrade(before, card) : false;
    const modeBefore = before.mode?.mode ?? null;

    this.queue.push({ message: m, shows: showing });
    if (isUrgent(m)) this.flush();
    else this.planFlush();

    if (card && showing) this.arrived(card);
    if (m.type === "card_withdrawn") this.withdrawn(m.at_ms);
    if (m.type === "answer") this.answering(m.at_ms);
    if (m.type === "assist_empty" || (card && card.trigger === "assist")) this.assistAnswered(resend);
    if (m.type === "mode") this.modeHeard(m.mode, modeBefore);
  }

  private planFlush(): void {
    if (this.queue.length !== 1) return; // a flush is already planned
    this.flushTimer.plan(() => this.flush(), Math.max(0, this.lastFlush + FLUSH_EVERY_MS - this.clock.now()));
  }

  private flush(): void {
    this.flushTimer.clear();
    const batch = this.queue;
    this.queue = [];
    this.lastFlush = this.clock.now();
    if (batch.length === 0) return;
    const before = this.state;
    let s = before;
    for (const q of batch) s = applyMessage(s, q);
    if (s.transcript !== before.transcript) {
      s = { ...s, arrival: arrivalOf(before.arrival, before.transcript, s.transcript, () => `w${++this.wordCount}`) };
    }
    this.set(s);
  }

  // --- cards ---

  private cancelCardTimers(): void {
    this.withdrawTimer.clear();
    this.hideTimer.clear();
    this.alertTimer.clear();
    this.usefulTimer.clear();
  }

  private arrived(card: Card): void {
    this.cancelCardTimers();
    if (isProvisional(card)) {
      const at = card.at_ms;
      this.provisionalAt = at;
      this.update((s) => ({ ...s, cardAlertAt: null, cardAskUseful: false }));
      this.withdrawTimer.plan(() => {
        if (this.provisionalAt === at) this.provisionalAt = null;
        this.update((s) => (s.card && isProvisional(s.card) && s.card.at_ms === at ? { ...s, card: null } : s));
      }, card.trigger === "name" ? WITHDRAW_NAME_MS : WITHDRAW_OTHER_MS);
      return;
    }
    this.provisionalAt = null;
    const now = this.clock.now();
    this.update((s) => ({ ...s, cardAlertAt: now, cardAskUseful: false }));
    this.hideDeadline = now + CARD_HIDE_MS;
    this.planHide(this.hideDeadline);
    this.alertTimer.plan(() => this.update((s) => ({ ...s, cardAlertAt: null })), CARD_ALERT_MS);
    this.usefulTimer.plan(() => this.update((s) => ({ ...s, cardAskUseful: true })), CARD_USEFUL_MS);
  }

  private planHide(at: number): void {
    this.hideTimer.plan(() => {
      if (this.pointer) return; // held while pointed at; the pointer leaving plans it again
      this.update((s) => (s.card ? { ...s, card: null, cardAlertAt: null } : s));
    }, at - this.clock.now());
  }

  private holdAtLeast(): void {
    this.planHide(Math.max(this.hideDeadline, this.clock.now() + CARD_HOLD_MS));
  }

  private answering(atMs: number): void {
    const card = this.state.card;
    if (!card || card.at_ms !== atMs || this.provisionalAt !== null || isProvisional(card)) return;
    this.holdAtLeast();
  }

  private withdrawn(atMs: number): void {
    if (this.provisionalAt !== atMs) return;
    this.provisionalAt = null;
    this.cancelCardTimers();
  }

  pointerOnCard(on: boolean): void {
    if (this.pointer === on) return;
    this.pointer = on;
    const card = this.state.card;
    if (on || !card || isProvisional(card)) return;
    this.holdAtLeast();
  }

  answerCard(useful: boolean): void {
    const { card, cardFeedback } = this.state;
    if (!card || cardFeedback !== null) return;
    this.update((s) => ({ ...s, cardFeedback: useful }));
    this.capture.cardFeedback(card.at_ms, useful).catch(ignore);
  }

  dismissCard(): void {
    this.cancelCardTimers();
    this.provisionalAt = null;
    const card = this.state.card;
    if (card) {
      const key = cardKey(card);
      this.update((s) => ({
        ...s,
        dismissed: s.dismissed.includes(key) ? s.dismissed : [...s.dismissed, key],
        card: null,
        cardAlertAt: null,
      }));
      this.capture.cardDismissed(card.at_ms, card.trigger).catch(ignore);
    }
    if (this.state.assist !== "asking") {
      this.assistTimer.clear();
      if (this.state.assist !== "idle") this.update((s) => ({ ...s, assist: "idle" }));
    }
  }

  // --- help requests ---

  assist(): void {
    if (this.state.assist === "asking") return;
    this.capture.assist().catch(ignore);
  }

  private assistAsked(): void {
    this.update((s) => ({ ...s, assist: "asking", dismissed: s.dismissed.filter((k) => !k.endsWith("|assist")) }));
    this.assistTimer.plan(() => this.update((s) => ({ ...s, assist: "idle" })), ASSIST_WAIT_MS);
  }

  private assistAnswered(resend: boolean): void {
    if (resend && this.state.assist === "asking") return;
    this.assistTimer.clear();
    if (this.state.assist === "idle") return;
    this.assistTimer.plan(() => this.update((s) => ({ ...s, assist: "idle" })), ASSIST_NOTE_MS);
  }

  // --- the tool slot ---

  private setTool(tool: Tool | null, ms = 0): void {
    this.toolTimer.clear();
    this.update((s) => ({ ...s, tool }));
    if (tool) this.toolTimer.plan(() => this.update((s) => ({ ...s, tool: null })), ms);
  }

  catchUp(minutes: 2 | 5 | 10): void {
    if (this.state.tool?.status === "asking") return;
    const asking: Tool = { tool: "catch_up", minutes, status: "asking" };
    this.setTool(asking, TOOL_WAIT_MS);
    this.update((s) => ({ ...s, markedAt: this.clock.now() }));
    this.markTimer.plan(() => this.update((s) => ({ ...s, markedAt: null })), MARK_MS);
    this.capture.catchUp(minutes).catch(() => {
      if (this.state.tool === asking) this.setTool(null);
    });
  }

  suggest(): void {
    if (this.state.tool?.status === "asking") return;
    const asking: Tool = { tool: "suggest", status: "asking" };
    this.setTool(asking, TOOL_WAIT_MS);
    this.capture.suggest().catch(() => {
      if (this.state.tool === asking) this.setTool(null);
    });
  }

  dismissTool(): void {
    this.setTool(null);
  }

  private toolAnswer(m: Extract<ServerMessage, { type: "catch_up_result" | "catch_up_empty" | "suggest_result" | "suggest_empty" }>): void {
    const tool = this.state.tool;
    switch (m.type) {
      case "catch_up_result": {
        if (tool?.tool !== "catch_up") return;
        const line = (f: { text: string; anchor_ms: number; key?: string | undefined }): ToolLine =>
          f.key === undefined ? { text: f.text, anchorMs: f.anchor_ms } : { text: f.text, anchorMs: f.anchor_ms, key: f.key };
        this.setTool(
          {
            tool: "catch_up",
            minutes: m.window_min,
            status: "ready",
            markedAtMs: m.to_ms,
            now: m.now ? line(m.now) : null,
            lines: [...m.alerts.map((a) => ({ ...line(a), alert: true as const })), ...m.bullets.map(line)],
          },
          TOOL_READY_MS,
        );
        return;
      }
      case "catch_up_empty":
        if (tool?.tool !== "catch_up" || tool.status !== "asking") return;
        this.setTool({ tool: "catch_up", minutes: tool.minutes, status: m.reason }, TOOL_EMPTY_MS);
        return;
      case "suggest_result":
        if (tool?.tool !== "suggest") return;
        this.setTool(
          {
            tool: "suggest",
            status: "ready",
            questions: m.questions.map((q) => ({
              text: q.text,
              anchorMs: q.anchor_ms,
              ...(q.key === undefined ? {} : { key: q.key }),
              ...(q.quote === undefined ? {} : { quote: q.quote }),
            })),
          },
          TOOL_READY_MS,
        );
        return;
      case "suggest_empty":
        if (tool?.tool !== "suggest" || tool.status !== "asking") return;
        this.setTool({ tool: "suggest", status: m.reason }, TOOL_EMPTY_MS);
        return;
    }
  }

  // --- the rest of the student's actions ---

  keepGoing(): void {
    if (!this.state.classOver) return;
    this.update((s) => ({ ...s, classOver: null }));
    this.capture.keepGoing().catch(ignore);
  }

  setMode(mode: "lecture" | "discussion"): boolean {
    const s = this.state;
    if (!s.mode || s.mode.mode === mode || s.status !== "recording") return false;
    const now = this.clock.now();
    if (this.modeAskedAt !== null && now - this.modeAskedAt < MODE_PENDING_MS) return false;
    if (this.modeAnsweredAt !== null && now - this.modeAnsweredAt < MODE_QUIET_MS) return false;
    const asked = now;
    this.modeAskedAt = asked;
    this.capture.setMode(mode).catch(() => {
      if (this.modeAskedAt === asked) this.modeAskedAt = null;
    });
    return true;
  }

  private modeHeard(mode: "lecture" | "discussion", before: "lecture" | "discussion" | null): void {
    if (this.modeAskedAt === null && mode === before) return;
    this.modeAnsweredAt = this.clock.now();
    this.modeAskedAt = null;
  }

  pinProfessor(segmentId: string): void {
    this.capture.pinProfessor(segmentId).catch(ignore);
  }

  slidesPicked(result: SlidesPicked): void {
    this.update((s) => ({ ...s, slides: result, switched: null, trouble: null }));
  }

  slidesFailed(trouble: SlidesTrouble): void {
    this.update((s) => ({ ...s, trouble }));
  }

  dismissSwitch(): void {
    this.update((s) => (s.switched || s.trouble ? { ...s, switched: null, trouble: null } : s));
  }

  expandHud(): void {
    const s = this.state;
    if (s.status !== "recording" || s.mode?.mode !== "discussion") return;
    this.update((t) => ({ ...t, hudExpanded: true, pointsSeen: allIds(t), hudHint: false }));
  }

  collapseHud(): void {
    this.update((t) => ({ ...t, hudExpanded: false, pointsSeen: allIds(t), hudHint: false }));
  }

  // --- capture status ---

  private captureState(payload: unknown): void {
    const read = captureStatus.safeParse(payload);
    if (!read.success) return;
    const p = read.data;
    const s = this.state;
    // A stop also reports "stopping" when nothing records; only a live lecture takes it.
    if (p.status === "stopping" && s.status !== "starting" && s.status !== "recording") return;
    if (p.status === "starting" && ["idle", "ended", "error", "stopping"].includes(s.status)) {
      this.reset();
      this.set({ ...initialLectureState, rejected: s.rejected, status: "starting", degraded: p.degraded });
      return;
    }
    const status = p.status === "error" ? "error" : s.status === "ended" && p.status === "idle" ? "ended" : p.status;
    const startedAt = s.startedAt ?? (p.status === "recording" ? this.clock.now() - p.elapsedMs : null);
    this.set({
      ...s,
      status,
      degraded: p.degraded,
      lost: status === "recording" ? (p.lost ?? null) : null,
      closed: p.closed ?? s.closed,
      error: p.status === "error" ? (p.detail ?? "capture failed") : null,
      startedAt,
    });
  }

  private reset(): void {
    for (const t of this.timers) t.clear();
    this.queue = [];
    this.lastFlush = Number.NEGATIVE_INFINITY;
    this.provisionalAt = null;
    this.pointer = false;
    this.modeAskedAt = null;
    this.modeAnsweredAt = null;
  }
}

const allIds = (s: LectureState) => (s.points?.items ?? []).map((p) => p.id);

function stripType(m: Extract<ServerMessage, { type: "card" }>): Card {
  const { type: _type, ...card } = m;
  return card;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
