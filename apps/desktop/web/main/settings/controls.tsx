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

// A pop-up choice. The <select> stays the control (each webview opens its own list and keys for
// it), drawn without its own text over a box that shows the chosen text: WebKitGTK clips a
// select's text at the edge with no ellipsis, and a device name can be of any length. The box is
// as wide as the longest option makes the select, up to 16rem.
export function Picker({ label, value, options, disabled, onOpen, onChange }: {
  label: string;
  value: string;
  options: readonly { value: string; text: string }[];
  disabled?: boolean;
  onOpen(): void;
  onChange(value: string): void;
}) {
  const shown = options.find((o) => o.value === value)?.text ?? "";
  return (
    <div
      className={`relative grid min-w-0 max-w-[16rem] grid-cols-[minmax(0,1fr)] rounded-xl border border-slate-300 bg-white text-sm has-[select:focus-visible]:ring-2 has-[select:focus-visible]:ring-indigo-500 ${disabled ? "opacity-40" : ""}`}
    >
      <span aria-hidden="true" className="col-start-1 row-start-1 truncate py-2 pl-3 pr-8">{shown}</span>
      <svg aria-hidden="true" viewBox="0 0 12 12" className="pointer-events-none absolute right-3 top-1/2 h-3 w-3 -translate-y-1/2 text-slate-500">
        <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <select
        aria-label={label}
        disabled={disabled}
        value={value}
        onFocus={onOpen}
        onMouseDown={onOpen}
        onChange={(e) => onChange(e.target.value)}
        className="col-start-1 row-start-1 min-w-0 cursor-pointer appearance-none bg-transparent py-2 pl-3 pr-8 text-transparent outline-none disabled:cursor-default"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value} className="bg-white text-slate-900">{o.text}</option>
        ))}
      </select>
    </div>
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
