import { createStore, type StoreApi } from "zustand/vanilla";
import { BUILT_IN_AGREEMENT, type Auth, type Session } from "./client";

// The sign-in screen: the e-mail code (with the e-mail's link racing it) and the browser.
//
// Each e-mail or browser run takes a number. A run is settled by its first success or by being
// cancelled; a settled or superseded run's later outcome is not applied. The mark belongs to the
// run, so cancelling never keeps the next run from signing in.

export type Stage = "start" | "email" | "browser";
export type Busy = null | "email" | "code" | "google";

export interface SignInState {
  stage: Stage;
  email: string;
  code: string;
  wrong: boolean;
  busy: Busy;
  google: boolean;
  agreed: boolean;
  wanted: boolean;
  status: string | null;
}

export const TEXTS = {
  agreeFirst: "Tick the box to agree first.",
  typeEmail: "Type the email address to send the code to.",
  sendFailed: "Could not send the email. Check the address and the connection.",
  newCodeSent: "New code sent.",
  resendFailed: "Could not send a new code yet. Wait a minute, then try again.",
  googleFailed: "Could not sign in with Google. Try again.",
  codeWrong: "That code did not work. Check it, or send a new one.",
} as const;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const validEmail = (text: string) => EMAIL.test(text.trim());

const initial = (google: boolean): SignInState => ({
  stage: "start",
  email: "",
  code: "",
  wrong: false,
  busy: null,
  google,
  agreed: false,
  wanted: false,
  status: null,
});

export interface SignedInSink {
  signedIn(session: Session, agreement: typeof BUILT_IN_AGREEMENT): Promise<void>;
}

export class SignInModel {
  readonly store: StoreApi<SignInState> = createStore<SignInState>(() => initial(false));
  private run = 0;
  // Every run up to this number is settled.
  private settledUpTo = -1;

  constructor(
    private readonly auth: Auth,
    private readonly identity: SignedInSink,
  ) {}

  private get s(): SignInState {
    return this.store.getState();
  }

  private set(patch: Partial<SignInState>): void {
    this.store.setState(patch);
  }

  async load(): Promise<void> {
    this.set(initial(this.s.google));
    let google = false;
    try {
      google = (await this.auth.providers()).google;
    } catch {
      // No Google when the service cannot say.
    }
    this.set({ google });
  }

  editEmail(text: string): void {
    this.set({ email: text, status: this.s.status === TEXTS.agreeFirst ? TEXTS.agreeFirst : null });
  }

  agree(on: boolean): void {
    this.set({ agreed: on, wanted: false, status: this.s.status === TEXTS.agreeFirst ? null : this.s.status });
  }

  private agreementMissing(): boolean {
    if (this.s.agreed) return false;
    this.set({ wanted: true, status: TEXTS.agreeFirst });
    return true;
  }

  sendEmail(): void {
    if (this.s.busy) return;
    if (!validEmail(this.s.email)) return this.set({ status: TEXTS.typeEmail });
    if (this.agreementMissing()) return;
    this.set({ email: this.s.email.trim(), code: "", busy: "email", status: null });
    this.startEmail({ stage: "email", busy: null }, { stage: "start", busy: null, status: TEXTS.sendFailed });
  }

  resend(): void {
    if (this.s.stage !== "email" || this.s.busy) return;
    this.set({ code: "", wrong: false, busy: "email", status: null });
    this.startEmail({ busy: null, status: TEXTS.newCodeSent }, { busy: null, status: TEXTS.resendFailed });
  }

  google(): void {
    if (this.s.busy || this.agreementMissing()) return;
    this.set({ stage: "browser", busy: "google", status: null });
    const run = ++this.run;
    this.follow(run, this.auth.signInWithGoogle(), { stage: "start", busy: null, status: TEXTS.googleFailed });
  }

  editCode(text: string): void {
    const code = text.replace(/\D/g, "").slice(0, 6);
    this.set({ code, wrong: false, status: null });
    if (code.length === 6) void this.verify();
  }

  async verify(): Promise<void> {
    const { busy, code, email } = this.s;
    if (busy || code.length < 6) return;
    const run = this.run;
    this.set({ busy: "code", status: null, wrong: false });
    try {
      const session = await this.auth.verifyEmailCode(email, code);
      this.auth.cancel();
      await this.settle(run, session);
    } catch {
      if (this.isSettled(run) || run !== this.run) return;
      this.set({ busy: null, code: "", wrong: true, status: TEXTS.codeWrong });
    }
  }

  // "Use another email" (and leaving the browser sign-in). Not while a code is checked: its
  // success would already have kept the session.
  cancel(): void {
    if (this.s.busy === "code") return;
    this.settledUpTo = this.run;
    this.auth.cancel();
    this.set({ stage: "start", busy: null, code: "", wrong: false, status: null });
  }

  private isSettled(run: number): boolean {
    return run <= this.settledUpTo;
  }

  private startEmail(sent: Partial<SignInState>, failed: Partial<SignInState>): void {
    const run = ++this.run;
    const email = this.s.email;
    const signIn = this.auth.signInWithEmail(email, () => {
      if (!this.isSettled(run) && run === this.run) this.set(sent);
    });
    this.follow(run, signIn, failed);
  }

  private follow(run: number, signIn: Promise<Session>, failed: Partial<SignInState>): void {
    signIn.then(
      (session) => this.settle(run, session),
      () => {
        if (this.isSettled(run) || run !== this.run) return;
        this.set(failed);
      },
    );
  }

  private async settle(run: number, session: Session): Promise<void> {
    if (this.isSettled(run)) return;
    this.settledUpTo = Math.max(this.settledUpTo, run);
    await this.identity.signedIn(session, BUILT_IN_AGREEMENT);
  }
}

export interface TermsState {
  agreed: boolean;
  busy: boolean;
  status: string | null;
}

export const termsFailedText = "Could not save that. Check the connection and try again.";

export class TermsModel {
  readonly store: StoreApi<TermsState> = createStore<TermsState>(() => ({ agreed: false, busy: false, status: null }));

  constructor(private readonly identity: { agreeToTerms(): Promise<void> }) {}

  agree(on: boolean): void {
    this.store.setState({ agreed: on, status: null });
  }

  async submit(): Promise<void> {
    const s = this.store.getState();
    if (!s.agreed || s.busy) return;
    this.store.setState({ busy: true, status: null });
    try {
      await this.identity.agreeToTerms();
      // Usually the screen goes; when the service's terms moved meanwhile it stays, to agree again.
      this.store.setState({ busy: false });
    } catch {
      this.store.setState({ busy: false, status: termsFailedText });
    }
  }
}
