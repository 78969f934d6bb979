import { createStore, type StoreApi } from "zustand/vanilla";
import { arrivalKind } from "../shared/lecture/cards";
import type { Clock } from "../shared/clock";
import type { LectureModel } from "../shared/lecture/model";
import type { Card } from "../shared/lecture/schemas";
import { cardKey, hudOpen, type LectureState } from "../shared/lecture/state";
import type { PageSize, Placement } from "../shared/platform/records";

export type { Placement };
type Size = "closed" | "small" | "big" | "wide";

// What the controller needs of the island page's platform.
export interface PanelPlatform {
  mascot: {
    openPanel(big: PageSize): Promise<unknown>;
    fitPanel(body: number, big: PageSize): Promise<unknown>;
    closePanel(): Promise<unknown>;
    slide(dx: number, dy: number): Promise<{ x: number; y: number } | null>;
    slideEnd(): Promise<{ at: number; down: number }>;
  };
  mainWindow: { show(): Promise<unknown> };
  capture: { stop(): Promise<unknown> };
  settings: { write(partial: { islandAt?: number; islandDown?: number }): Promise<unknown> };
}

export interface PanelState {
  present: boolean;
  hovered: boolean;
  open: boolean;
  leaving: boolean;
  shown: boolean;
  byCard: boolean;
  big: boolean;
  wide: boolean;
  stopAsked: boolean;
  placement: Placement | null;
}

const initialPanel: PanelState = {
  present: false,
  hovered: false,
  open: false,
  leaving: false,
  shown: false,
  byCard: false,
  big: false,
  wide: false,
  stopAsked: false,
  placement: null,
};

export const HOVER_OPEN_MS = 140;
export const HOVER_CLOSE_MS = 260;
export const LEAVING_MS = 180;
export const GREETING_MS = 2_800;
const SLIDE_THRESHOLD_PX = 3;

const bigArg = (size: Size): PageSize => (size === "big" ? true : size === "wide" ? "wide" : false);
const ignore = () => undefined;

// Whether the panel has something of the lecture's to show: a card (not one the freeze window
// takes), a help request or note, a tool, or the class-over prompt.
export function showing(s: LectureState, takes: (card: Card) => boolean): boolean {
  return (s.card !== null && !takes(s.card)) || s.assist !== "idle" || s.tool !== null || s.classOver !== null;
}

// Taps the usage meter counts.
export type Tap = "island_tuck" | "island_outside" | "island_slide" | "app_open" | "record_stop";

// A display-frame seam for the drag: the browser's requestAnimationFrame in the page.
export type Frame = (action: () => void) => void;

export class PanelController {
  readonly store: StoreApi<PanelState> = createStore<PanelState>(() => initialPanel);
  private readonly taps = new Set<(tap: Tap) => void>();
  private hoverTimer: (() => void) | null = null;
  private leavingTimer: (() => void) | null = null;
  private greetingTimer: (() => void) | null = null;
  private greeted = false;
  // What the panel showed when it began to close; it shows that until it has folded.
  private closingWith: LectureState | null = null;
  // The key of the card the panel last took to show: a card the freeze window held until the
  // student put it away is new to the panel when its next version comes.
  private counted: string | null = null;
  // Whether each of the last two presses on the strip slid, for the double click.
  private slid: [boolean, boolean] = [false, false];

  // The native panel.
  private confirmed: Size = "closed";
  private inFlight = false;
  private generation = 0;
  private lastHeight = 0;
  private body: number | null = null;
  private sentBody: number | null = null;

  // Pointer.
  private pressed = false;
  private ignoreHoverUntilLeft = false;
  private press: { x: number; y: number; slid: boolean } | null = null;
  private slideWanted: { dx: number; dy: number } | null = null;
  private slideCall: Promise<void> | null = null;
  private frameAsked = false;
  private slidInClick = false;

  constructor(
    private readonly platform: PanelPlatform,
    private readonly model: Pick<LectureModel, "store" | "pointerOnCard" | "dismissCard" | "dismissTool">,
    private readonly clock: Clock,
    private readonly takes: (card: Card) => boolean,
    private readonly frame: Frame,
  ) {}

  get state(): PanelState {
    return this.store.getState();
  }

  onTap(listener: (tap: Tap) => void): () => void {
    this.taps.add(listener);
    return () => this.taps.delete(listener);
  }

  private tap(tap: Tap): void {
    for (const l of [...this.taps]) l(tap);
  }

  private patch(change: Partial<PanelState>): void {
    this.store.setState({ ...this.state, ...change }, true);
  }

  private lecture(): LectureState {
    return this.model.store.getState();
  }

  // --- placement and presence ---

  placement(placement: Placement): void {
    // The native side has just placed the island afresh with its panel closed.
    this.reset();
    this.patch({ placement, present: true });
    this.greet();
  }

  leave(): void {
    this.cancelHover();
    this.endGreeting();
    this.greeted = false;
    this.reset();
    this.model.pointerOnCard(false);
    this.patch({ present: false, hovered: false });
  }

  // --- hover ---

  hover(on: boolean): void {
    if (this.state.hovered === on) return;
    this.patch({ hovered: on });
    this.model.pointerOnCard(on);
    this.cancelHover();
    if (!on) this.ignoreHoverUntilLeft = false;
    if (this.pressed || this.ignoreHoverUntilLeft) return;
    if (on && !this.state.open) {
      this.hoverTimer = this.clock.schedule(() => this.open(false), HOVER_OPEN_MS);
    } else if (!on && this.state.open && !this.state.byCard) {
      this.hoverTimer = this.clock.schedule(() => this.close(), HOVER_CLOSE_MS);
    }
  }

  private cancelHover(): void {
    this.hoverTimer?.();
    this.hoverTimer = null;
  }

  // --- open, close, size ---

  open(byCard: boolean): void {
    this.leavingTimer?.();
    this.leavingTimer = null;
    this.closingWith = null;
    const wasByCard = this.state.open && this.state.byCard;
    this.patch({ open: true, leaving: false, byCard: byCard || wasByCard });
    this.settle();
  }

  // `showed` is the lecture as the panel drew it, when a change of the lecture closes it.
  close(showed: LectureState = this.lecture()): void {
    if (!this.state.open) return;
    this.closingWith = showed;
    this.patch({ big: false, open: false, leaving: true, byCard: false, stopAsked: false });
    this.leavingTimer = this.clock.schedule(() => {
      this.leavingTimer = null;
      this.closingWith = null;
      this.patch({ leaving: false });
      this.settle();
    }, LEAVING_MS);
    this.settle();
  }

  cardGone(showed?: LectureState): void {
    if (this.state.hovered) this.patch({ byCard: false });
    else this.close(showed);
  }

  // The lecture as the panel draws it: while closing, as it was when the panel began to close.
  shows(s: LectureState): LectureState {
    return this.state.leaving && !this.state.open && this.closingWith ? this.closingWith : s;
  }

  resize(big?: boolean): void {
    this.patch({ big: big ?? !this.state.big });
    if (this.state.open) this.settle();
  }

  reset(): void {
    this.generation++;
    this.inFlight = false;
    this.confirmed = "closed";
    this.body = null;
    this.sentBody = null;
    this.lastHeight = 0;
    this.leavingTimer?.();
    this.leavingTimer = null;
    this.closingWith = null;
    const { placement, present, hovered } = this.state;
    this.store.setState({ ...initialPanel, placement, present, hovered }, true);
  }

  private wanted(): Size {
    const s = this.state;
    if (!s.open && !s.leaving) return "closed";
    if (hudOpen(this.lecture())) return "wide";
    return s.big ? "big" : "small";
  }

  settle(): void {
    if (this.inFlight) return;
    const size = this.wanted();
    // The big size outlasts the wide view: coming back from it, the panel is big again.
    if (size === this.confirmed) {
      this.patch({ shown: size !== "closed", big: size === "big" || (size === "wide" && this.state.big), wide: size === "wide" });
      return;
    }
    if ((size === "small" || size === "closed") && this.state.big) this.patch({ big: false });
    if (size !== "wide" && this.state.wide) this.patch({ wide: false });
    const generation = this.generation;
    this.inFlight = true;
    const call = size === "closed" ? this.platform.mascot.closePanel() : this.platform.mascot.openPanel(bigArg(size));
    call.then(
      () => {
        if (generation !== this.generation) return;
        this.inFlight = false;
        this.confirmed = size;
        if (size === "closed") {
          this.body = null;
          this.sentBody = null;
        } else if (this.body !== null) {
          this.sentBody = this.body;
          this.platform.mascot.fitPanel(this.body, bigArg(size)).catch(ignore);
        }
        this.settle();
      },
      () => {
        if (generation !== this.generation) return;
        this.reset();
      },
    );
  }

  // The panel's content was measured (a layout seam calls this).
  measured(contentHeight: number): void {
    if (contentHeight === this.lastHeight || contentHeight === 0) return;
    this.lastHeight = contentHeight;
    const notch = this.state.placement?.notch.height ?? 30;
    this.body = Math.max(0, contentHeight - notch);
    if (this.body === this.sentBody || this.confirmed === "closed" || this.inFlight) return;
    this.sentBody = this.body;
    this.platform.mascot.fitPanel(this.body, bigArg(this.confirmed)).catch(ignore);
  }

  // --- greeting ---

  private greet(): void {
    const status = this.lecture().status;
    if (this.greeted || (status !== "starting" && status !== "recording")) return;
    this.greeted = true;
    this.open(true);
    this.greetingTimer = this.clock.schedule(() => {
      this.greetingTimer = null;
      if (!showing(this.lecture(), this.takes)) this.cardGone();
    }, GREETING_MS);
  }

  private endGreeting(): void {
    this.greetingTimer?.();
    this.greetingTimer = null;
  }

  // --- the lecture ---

  lectureChanged(s: LectureState, before: LectureState): void {
    const card = s.card;
    const fresh = card !== null && card !== before.card && !this.takes(card) ? card : null;
    let kind = fresh ? arrivalKind(before.card, fresh) : null;
    if (fresh) {
      if (kind === "again" && this.counted !== cardKey(fresh)) kind = "new";
      this.counted = cardKey(fresh);
    }
    const pops = kind === "new" || kind === "came";
    const toolChanged = s.tool !== null && s.tool.status !== before.tool?.status;
    const asked = s.assist === "asking" && before.assist !== "asking";
    const over = s.classOver !== null && before.classOver === null;
    if (pops || asked || toolChanged || over) {
      this.endGreeting();
      if (kind === "new" || toolChanged) this.patch({ big: false });
      this.open(true);
    } else if (!showing(s, this.takes) && showing(before, this.takes)) {
      const dismissed = s.dismissed.length > before.dismissed.length && s.card === null;
      if (dismissed && this.state.open) {
        this.patch({ big: false });
        this.fold(before);
      } else if (this.state.byCard) {
        this.patch({ big: false });
        this.cardGone(before);
      }
    }
    if (hudOpen(s) !== hudOpen(before)) this.settle();
    if (s.status !== "recording" && this.state.stopAsked) this.patch({ stopAsked: false });
    if (s.status === "ended" && before.status !== "ended") {
      this.endGreeting();
      this.greeted = false;
      this.counted = null;
      this.reset();
    }
  }

  // The freeze window could not show a card: the panel shows it after all.
  freezeFailed(): void {
    const card = this.lecture().card;
    if (!card || this.takes(card)) return;
    this.counted = cardKey(card);
    if (!this.state.open) this.open(true);
  }

  private fold(showed?: LectureState): void {
    this.cancelHover();
    this.endGreeting();
    this.close(showed);
  }

  // --- keys, clicks, stop ---

  tuck(): void {
    if (!this.state.open) return;
    const asked = this.state.stopAsked;
    this.fold();
    if (!asked) {
      // Only what the panel showed: not a card the freeze window holds, nor a tool's answer
      // while a help request waits.
      const s = this.lecture();
      const card = s.card !== null && !this.takes(s.card);
      const note = s.assist !== "idle" && s.assist !== "asking";
      if (card || (note && s.card === null)) this.model.dismissCard();
      else if (!note && s.assist !== "asking" && s.tool && s.tool.status !== "asking") this.model.dismissTool();
    }
    this.tap("island_tuck");
  }

  outside(): void {
    if (!this.state.open) return;
    this.fold();
    this.tap("island_outside");
  }

  stripClick(): void {
    if (this.slidInClick) {
      this.slidInClick = false;
      return;
    }
    this.endGreeting();
    if (this.state.open) this.close();
    else this.open(false);
  }

  // A double click does nothing when either of its two presses slid.
  stripDoubleClick(): void {
    if (this.slid[0] || this.slid[1]) return;
    this.platform.mainWindow.show().catch(ignore);
    this.tap("app_open");
  }

  askStop(): void {
    if (!this.state.open || this.lecture().status !== "recording") return;
    this.endGreeting();
    this.patch({ stopAsked: true });
  }

  keepRecording(): void {
    this.patch({ stopAsked: false });
  }

  stop(): void {
    this.platform.capture.stop().catch(ignore);
    this.tap("record_stop");
  }

  // --- the pill drag ---

  pointerDown(x: number, y: number): void {
    this.pressed = true;
    this.slidInClick = false;
    if (this.state.placement?.look !== "pill" || !this.state.present) return;
    this.press = { x, y, slid: false };
  }

  pointerMove(x: number, y: number): void {
    const press = this.press;
    if (!press) return;
    const dx = x - press.x;
    const dy = y - press.y;
    if (!press.slid && Math.hypot(dx, dy) <= SLIDE_THRESHOLD_PX) return;
    press.slid = true;
    this.cancelHover();
    this.slideWanted = { dx, dy };
    if (this.frameAsked) return;
    this.frameAsked = true;
    this.frame(() => {
      this.frameAsked = false;
      void this.sendSlide();
    });
  }

  private sendSlide(): Promise<void> {
    const wanted = this.slideWanted;
    if (!wanted || this.slideCall) return Promise.resolve();
    this.slideWanted = null;
    const call = this.platform.mascot
      .slide(wanted.dx, wanted.dy)
      .then((pill) => {
        const placement = this.state.placement;
        if (pill && placement) this.patch({ placement: { ...placement, pill } });
      }, ignore)
      .finally(() => {
        this.slideCall = null;
        // The newest offset that waited for this call goes on the next frame.
        if (this.slideWanted && this.press && !this.frameAsked) {
          this.frameAsked = true;
          this.frame(() => {
            this.frameAsked = false;
            void this.sendSlide();
          });
        }
      });
    this.slideCall = call;
    return call;
  }

  // Gives whether the press slid; the end of a slide goes on after it.
  pointerUp(): boolean {
    this.pressed = false;
    const press = this.press;
    this.press = null;
    const slid = press?.slid ?? false;
    this.slid = [this.slid[1], slid];
    if (!slid) return false;
    this.slidInClick = true;
    if (this.state.hovered) this.ignoreHoverUntilLeft = true;
    this.ending = this.endSlide();
    return true;
  }

  // The last slide's end, once it is done (for the tests).
  ending: Promise<void> = Promise.resolve();

  private async endSlide(): Promise<void> {
    while (this.slideCall) await this.slideCall;
    await this.sendSlide();
    try {
      const end = await this.platform.mascot.slideEnd();
      this.platform.settings.write({ islandAt: end.at, islandDown: end.down }).catch(ignore);
    } catch {
      // the island stays where the last slide put it
    }
    this.tap("island_slide");
  }
}
