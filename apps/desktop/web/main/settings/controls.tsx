import type { ReactNode } from "react";

// The rows and switches the settings tabs are made of.

export function Row({ title, note, children }: { title: string; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-3">
      <div>
        <p className="font-semibold">{title}</p>
        {note && <p className="text-sm text-slate-500">{note}</p>}
      </div>
      {children}
    </div>
  );
}

export function Switch({ label, on, disabled, onChange }: { label: string; on: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={on}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-40 ${on ? "bg-indigo-600" : "bg-slate-300"}`}
    >
      <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${on ? "left-[1.375rem]" : "left-0.5"}`} />
    </button>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-1">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-slate-500">{title}</h3>
      <div className="divide-y divide-slate-100 rounded-2xl bg-white px-4 ring-1 ring-slate-200">{children}</div>
    </section>
  );
}

export function Choices<T extends string>({ label, value, choices, disabled, onChange }: {
  label: string;
  value: T;
  choices: readonly { value: T; label: string; fact?: string }[];
  disabled?: boolean;
  onChange(value: T): void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-2">
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          role="radio"
          aria-checked={value === c.value}
          disabled={disabled}
          onClick={() => onChange(c.value)}
          className={`rounded-2xl px-4 py-2 text-left text-sm ring-1 disabled:opacity-40 ${value === c.value ? "bg-indigo-50 ring-indigo-500" : "bg-white ring-slate-200 hover:bg-slate-50"}`}
        >
          <span className="block font-semibold">{c.label}</span>
          {c.fact && <span className="block text-xs text-slate-500">{c.fact}</span>}
        </button>
      ))}
    </div>
  );
}
