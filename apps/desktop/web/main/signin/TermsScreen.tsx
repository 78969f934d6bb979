import { useState } from "react";
import { Button, Card, Status } from "../app/ui";
import { useApp, useModel } from "../app/context";
import { AgreementBox } from "./AgreementBox";

export function TermsScreen({ onSignOut }: { onSignOut(): Promise<string | null> }) {
  const { account, auth } = useApp();
  const model = account().terms;
  const s = useModel(model.store);
  const [signOutStatus, setSignOutStatus] = useState<string | null>(null);
  return (
    <div className="flex min-h-screen items-center justify-center bg-slate-100 p-6">
      <div className="w-full max-w-sm">
        <h1 className="mb-3 text-center text-sm font-semibold text-slate-500">Agree to the terms</h1>
        <Card className="space-y-4">
          <p className="text-2xl font-bold text-slate-900">Quick check.</p>
          <AgreementBox agreed={s.agreed} wanted={false} onChange={(on) => model.agree(on)} />
          <Button className="w-full" disabled={!s.agreed || s.busy} onClick={() => void model.submit()}>
            Continue
          </Button>
          {auth.required && (
            <Button kind="quiet" className="w-full" onClick={() => void onSignOut().then(setSignOutStatus)}>
              Sign out
            </Button>
          )}
          <Status text={s.status ?? signOutStatus} />
        </Card>
      </div>
    </div>
  );
}
