import { createStore, type StoreApi } from "zustand/vanilla";
import type { Cancel, Clock } from "../../shared/clock";
import type { Updates } from "../../shared/platform";

// What the main window knows of updates: one offered to the student, one being installed, and the
// version this start was updated to.
//
// An install waits until the "Updating to …" notice has been seen, or a lecture starts (which
// abandons it). It never begins while a recording is starting, running or stopping: the
// lecture-started mark and the live test are asked again at the moment of the restart.

export interface UpdateState {
  offered: string | null;
  updating: string | null;
  installing: boolean;
  // undefined until known; then the version to announce, or null.
  updated: string | null | undefined;
  version: string | null;
  looking: boolean;
  latest: boolean;
}

type Off = () => void;

export class UpdateModel {
  readonly store: StoreApi<UpdateState> = createStore<UpdateState>(() => ({
    offered: null,
    updating: null,
    installing: false,
    updated: undefined,
    version: null,
    looking: false,
    latest: false,
  }));
  private gateOpen = false;
  private waiting: (() => void)[] = [];
  private lectureMark = false;
  private installRun: Promise<void> | null = null;
  private watching = 0;
  private settled = false;

  constructor(
    private readonly client: Updates,
    // A recording is starting, recording or stopping, or a start is under way.
    private readonly isLive: () => boolean,
  ) {}

  get state(): UpdateState {
    return this.store.getState();
  }

  get known(): boolean {
    return this.state.updated !== undefined;
  }

  watch(onLectureEnd: (handler: () => void) => Off): Off {
    const mine = ++this.watching;
    const current = () => mine === this.watching;
    void Promise.all([
      this.client.check((version) => {
        if (current() && !this.isLive()) this.setUpdating(version);
      }),
      this.client.launched(),
    ]).then(([found, launch]) => {
      if (!current()) return;
      if (found !== null && !this.isLive() && found !== launch?.failed) {
        void this.install(found);
        return;
      }
      this.setUpdating(null);
      this.store.setState({ offered: found, latest: found === null });
    });
    const stop = onLectureEnd(() => {
      void this.client.check().then((found) => {
        if (!current()) return;
        if (found !== null) this.store.setState({ offered: found, latest: false });
        else this.store.setState({ latest: true });
      });
    });
    return () => {
      if (current()) this.watching++;
      stop();
    };
  }

  // The student's "Update now" or "Update".
  update(): Promise<void> {
    const offered = this.state.offered;
    if (offered === null || this.isLive()) return Promise.resolve();
    return this.install(offered);
  }

  // The student's "Look for a newer version".
  async lookNow(): Promise<void> {
    if (this.state.looking || this.state.updating !== null) return;
    this.store.setState({ looking: true });
    const [found, launch] = await Promise.all([this.client.check(), this.client.launched()]);
    const version = launch?.version ?? this.state.version;
    if (found !== null) this.store.setState({ looking: false, version, offered: found, latest: false });
    else this.store.setState({ looking: false, version, latest: true });
  }

  async settle(signedIn: boolean): Promise<void> {
    if (this.settled) return;
    this.settled = true;
    const launch = await this.client.launched();
    let updated: string | null = null;
    if (launch && launch.previous !== launch.version) {
      updated = launch.previous !== null || signedIn ? launch.version : null;
    }
    this.store.setState({ version: launch?.version ?? null, updated });
  }

  // The "Updating to …" notice has been on screen long enough.
  seen(): void {
    this.gateOpen = true;
    this.release();
  }

  // A recording starts or is starting.
  lectureStarted(): void {
    if (this.state.updating === null || this.state.installing) return;
    this.lectureMark = true;
    this.setUpdating(null);
    this.release();
  }

  dismiss(): void {
    this.store.setState({ updated: null });
  }

  private install(version: string): Promise<void> {
    this.installRun ??= this.installNow(version).finally(() => {
      this.installRun = null;
    });
    return this.installRun;
  }

  private async installNow(version: string): Promise<void> {
    this.lectureMark = false;
    this.setUpdating(version);
    await this.gate();
    const goOn = () => !this.lectureMark && !this.isLive();
    if (goOn()) {
      try {
        await this.client.restart(() => {
          if (!goOn()) return false;
          this.store.setState({ installing: true });
          return true;
        });
        if (this.state.installing) return;
      } catch {
        // Offered again below.
      }
    }
    this.setUpdating(null);
    this.store.setState({ installing: false, offered: version });
  }

  private setUpdating(updating: string | null): void {
    if (updating === null) this.gateOpen = false;
    this.store.setState({ updating });
  }

  private gate(): Promise<void> {
    if (this.gateOpen) return Promise.resolve();
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private release(): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const go of waiting) go();
  }
}

// How long the "Updating to …" notice shows before it counts as seen, and how the "Updated to …"
// notice goes away.
export const seenAfterMs = 1500;
export const updatedFadesAtMs = 4200;
export const fadeMs = (reducedMotion: boolean) => (reducedMotion ? 240 : 620);

// The notice's timers on the page clock: `seen` after it has shown the install for a while, and
// the updated notice's fade and dismissal. Returns the cancel of whatever it scheduled.
export function noticeTimers(
  clock: Clock,
  kind: "updating" | "updated",
  reducedMotion: boolean,
  on: { seen(): void; fade(): void; dismiss(): void },
): Cancel {
  if (kind === "updating") return clock.schedule(() => on.seen(), seenAfterMs);
  let cancelDismiss: Cancel = () => undefined;
  const cancelFade = clock.schedule(() => {
    on.fade();
    cancelDismiss = clock.schedule(() => on.dismiss(), fadeMs(reducedMotion));
  }, updatedFadesAtMs);
  return () => {
    cancelFade();
    cancelDismiss();
  };
}
