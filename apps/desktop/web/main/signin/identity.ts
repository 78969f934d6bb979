import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError, SignInError } from "../../shared/api";
import { BUILT_IN_AGREEMENT, type Auth, type Session } from "./client";
import { SignedOutError } from "./errors";

// The identity of the main window: which of sign-in, terms, setup or the application shows, and
// whether the application runs offline.
//
// Every sign-out raises the generation (loads that finish afterwards do nothing) and the account
// key (every per-account model of the pages is made anew).

export type Phase = "loading" | "signin" | "terms" | "setup" | "ready";

export interface IdentityState {
  phase: Phase;
  name: string | null;
  email: string | null;
  offline: boolean;
  accountKey: number;
  termsVersion: string;
}

interface NameRecord {
  name: { first: string; nickname: string | null } | null;
}

interface TermsRecord {
  current: string;
  agreed: { version: string } | null;
}

export interface IdentityApi {
  getName(): Promise<NameRecord>;
  getTerms(): Promise<TermsRecord>;
  agreeToTerms(agreement: { version: string; age_at_least: number }): Promise<unknown>;
}

export interface IdentityDeps {
  auth: Auth;
  api: IdentityApi;
  // The window gained the focus or the network came back.
  comeBack?: (handler: () => void) => () => void;
}

// The service no longer knows this session: the student signs in again rather than running
// offline with every call refused. Time-outs, rate limits and network failures stay offline.
export function meansSignedOut(error: unknown): boolean {
  if (error instanceof SignedOutError) return true;
  if (error instanceof SignInError) return error.reason instanceof SignedOutError;
  return error instanceof ApiError && error.status === 401;
}

export const displayName = (record: NameRecord): string | null =>
  record.name ? record.name.nickname || record.name.first : null;

export class Identity {
  readonly store: StoreApi<IdentityState>;
  private sessionKnown: boolean;
  private generation = 0;
  private running: { generation: number; done: Promise<void> } | null = null;
  private stops: (() => void)[] = [];

  constructor(private readonly deps: IdentityDeps) {
    this.sessionKnown = !deps.auth.required;
    this.store = createStore<IdentityState>(() => ({
      phase: "loading",
      name: null,
      email: null,
      offline: false,
      accountKey: 0,
      termsVersion: BUILT_IN_AGREEMENT.version,
    }));
  }

  get state(): IdentityState {
    return this.store.getState();
  }

  start(): Promise<void> {
    this.stops.push(this.deps.auth.onRevoked(() => void this.revoked()));
    if (this.deps.comeBack) {
      this.stops.push(
        this.deps.comeBack(() => {
          if (this.state.offline) void this.refresh();
        }),
      );
    }
    return this.refresh();
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  // One refresh at a time within a generation; callers meanwhile wait for the running one.
  refresh(): Promise<void> {
    if (this.running?.generation === this.generation) return this.running.done;
    const generation = this.generation;
    const done = (this.sessionKnown ? this.loadProfile(generation) : this.restore(generation)).finally(() => {
      if (this.running?.done === done) this.running = null;
    });
    this.running = { generation, done };
    return done;
  }

  async signedIn(session: Session, agreement: { version: string; age_at_least: number }): Promise<void> {
    const generation = this.generation;
    this.sessionKnown = true;
    this.store.setState({ email: session.email });
    await this.deps.api.agreeToTerms(agreement).catch(() => undefined);
    if (generation !== this.generation) return;
    this.running = null;
    await this.refresh();
  }

  async agreeToTerms(): Promise<void> {
    try {
      await this.deps.api.agreeToTerms({ version: this.state.termsVersion, age_at_least: 13 });
    } catch (error) {
      try {
        this.store.setState({ termsVersion: (await this.deps.api.getTerms()).current });
      } catch {
        // The first failure is the one the student hears of.
      }
      throw error;
    }
    this.running = null;
    await this.refresh();
  }

  // Fails, leaving the student signed in, when the stored session cannot be forgotten.
  async signOut(): Promise<void> {
    await this.deps.auth.signOut();
    this.reset();
  }

  accountDeleted(): Promise<void> {
    return this.signOut();
  }

  private reset(): void {
    this.generation++;
    this.running = null;
    this.sessionKnown = false;
    this.store.setState((s) => ({
      phase: "signin",
      name: null,
      email: null,
      offline: false,
      accountKey: s.accountKey + 1,
    }));
  }

  private async revoked(): Promise<void> {
    if (!this.sessionKnown || this.state.phase === "signin") return;
    await this.deps.auth.signOut().catch(() => undefined);
    this.reset();
  }

  private async restore(generation: number): Promise<void> {
    let session: Session | null;
    try {
      session = await this.deps.auth.restore();
    } catch {
      if (generation === this.generation) this.goOffline();
      return;
    }
    if (generation !== this.generation) return;
    if (!session) {
      this.store.setState({ offline: false, phase: "signin" });
      return;
    }
    this.sessionKnown = true;
    this.store.setState({ email: session.email });
    await this.loadProfile(generation);
  }

  private async loadProfile(generation: number): Promise<void> {
    const [name, terms] = await Promise.allSettled([this.deps.api.getName(), this.deps.api.getTerms()]);
    if (generation !== this.generation) return;
    if (name.status === "rejected") {
      if (meansSignedOut(name.reason) && this.deps.auth.required) await this.revoked();
      else this.goOffline();
      return;
    }
    const s = this.state;
    let termsVersion = s.termsVersion;
    let due = false;
    if (terms.status === "fulfilled") {
      termsVersion = terms.value.current;
      due = terms.value.agreed === null || terms.value.agreed.version !== terms.value.current;
    }
    const shown = displayName(name.value);
    const phase: Phase = s.phase === "ready" ? "ready" : due ? "terms" : shown ? "ready" : "setup";
    this.store.setState({ name: shown, termsVersion, phase, offline: false });
  }

  private goOffline(): void {
    this.store.setState({ phase: "ready", offline: true });
  }
}
