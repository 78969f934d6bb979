import { useEffect } from "react";
import { Button, Card, Status } from "../app/ui";
import { useApp, useModel } from "../app/context";
import { AgreementBox } from "./AgreementBox";
import { validEmail } from "./signin-model";

const HEADINGS = { start: "Sign in", email: "Check your email", browser: "Finish in your browser" } as const;

export function SignInScreen() {
  const { account } = useApp();
  const model = account().signIn;
  const s = useModel(model.store);
  useEffect(() => void model.load(), [model]);

  return (
    <div className="flex min-h-screen items-center justify-center bg-slate-100 p-6">
      <div className="w-full max-w-sm">
        <h1 className="mb-3 text-center text-sm font-semibold text-slate-500">{HEADINGS[s.stage]}</h1>
        <Card className="space-y-4">
          {s.stage === "start" && (
            <>
              <p className="text-2xl font-bold leading-tight text-slate-900">
                Hear your name.
                <br />
                Have your answer.
              </p>
              <form
                className="space-y-3"
                onSubmit={(e) => {
                  e.preventDefault();
                  model.sendEmail();
                }}
              >
                <input
                  aria-label="Email"
                  type="email"
                  placeholder="Email"
                  autoComplete="email"
                  value={s.email}
                  onChange={(e) => model.editEmail(e.target.value)}
                  className="w-full rounded-xl border border-slate-300 px-3 py-2.5"
                />
                <Button
                  type="submit"
                  className={`w-full ${validEmail(s.email) && s.agreed ? "" : "opacity-60"}`}
                  disabled={s.busy !== null}
                >
                  Email me a code
                </Button>
              </form>
              <AgreementBox agreed={s.agreed} wanted={s.wanted} onChange={(on) => model.agree(on)} />
              {s.google && (
                <Button kind="quiet" className="w-full ring-1 ring-slate-300" onClick={() => model.google()}>
                  Continue with Google
                </Button>
              )}
            </>
          )}
          {s.stage === "email" && (
            <>
              <p className="text-2xl font-bold text-slate-900">Check your email.</p>
              <p className="text-sm text-slate-600">
                Sent to {s.email}{" "}
                <Button kind="link" disabled={s.busy === "code"} onClick={() => model.cancel()}>
                  Use another email
                </Button>
              </p>
              <form
                className="space-y-3"
                onSubmit={(e) => {
                  e.preventDefault();
                  void model.verify();
                }}
              >
                <input
                  aria-label="Code"
                  placeholder="Code"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  value={s.code}
                  onChange={(e) => model.editCode(e.target.value)}
                  aria-invalid={s.wrong}
                  className="w-full rounded-xl border border-slate-300 px-3 py-2.5 text-lg tracking-widest"
                />
                <Button type="submit" className="w-full" disabled={s.code.length < 6 || s.busy !== null}>
                  Sign in
                </Button>
              </form>
              <Button kind="link" disabled={s.busy !== null} onClick={() => model.resend()}>
                {s.busy === "email" ? "Sending…" : "Send a new code"}
              </Button>
            </>
          )}
          {s.stage === "browser" && (
            <>
              <p className="text-2xl font-bold leading-tight text-slate-900">
                Finish in
                <br />
                your browser.
              </p>
              <p className="text-sm text-slate-600">Then come back here.</p>
              <Button kind="quiet" onClick={() => model.cancel()}>
                Cancel
              </Button>
            </>
          )}
          <Status text={s.status} />
        </Card>
      </div>
    </div>
  );
}
