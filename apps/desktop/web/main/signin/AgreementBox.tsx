import { useApp } from "../app/context";

// "I'm 13 or older and agree to the Terms and Privacy Policy." with the guardian note.
export function AgreementBox({ agreed, wanted, onChange }: { agreed: boolean; wanted: boolean; onChange(on: boolean): void }) {
  const { platform, links } = useApp();
  const open = (url: string) => () => void platform.links.open(url).catch(() => undefined);
  return (
    <div className={`flex gap-3 rounded-2xl p-3 ${wanted ? "bg-amber-50 ring-1 ring-amber-300" : ""}`}>
      <input
        id="agree"
        type="checkbox"
        className="mt-1 h-4 w-4"
        checked={agreed}
        onChange={(e) => onChange(e.target.checked)}
      />
      <div className="text-sm text-slate-700">
        <label htmlFor="agree">I’m 13 or older and agree to the</label>{" "}
        <button type="button" className="font-semibold underline" onClick={open(links.terms)}>
          Terms
        </button>{" "}
        and{" "}
        <button type="button" className="font-semibold underline" onClick={open(links.privacy)}>
          Privacy Policy
        </button>
        .<p className="mt-1 text-xs text-slate-500">Under 18? A parent or guardian must agree too.</p>
      </div>
    </div>
  );
}
