import type { ButtonHTMLAttributes, ReactNode } from "react";

// The few building blocks the main window's screens share.

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { kind?: "main" | "quiet" | "link" | "light" | "danger" };

export function Button({ kind = "main", className = "", ...rest }: ButtonProps) {
  const look = {
    main: "rounded-full bg-slate-900 px-5 py-2.5 text-sm font-semibold text-white hover:bg-slate-700 disabled:opacity-40",
    quiet: "rounded-full px-4 py-2.5 text-sm font-semibold text-slate-700 hover:bg-slate-100 disabled:opacity-40",
    link: "text-sm font-semibold text-indigo-700 underline-offset-2 hover:underline disabled:opacity-40",
    light: "rounded-full bg-white px-5 py-2.5 text-sm font-semibold text-slate-900 hover:bg-slate-100 disabled:opacity-60",
    danger: "rounded-full px-4 py-2.5 text-sm font-semibold text-rose-700 hover:bg-rose-50 disabled:opacity-40",
  }[kind];
  return <button type="button" className={`${look} ${className}`} {...rest} />;
}

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <section className={`rounded-3xl bg-white p-6 shadow-sm ring-1 ring-slate-200 ${className}`}>{children}</section>;
}

export function Status({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="status" className="text-sm text-rose-700">
      {text}
    </p>
  );
}

export function Label({ children }: { children: ReactNode }) {
  return <span className="block text-xs font-semibold uppercase tracking-wide text-slate-500">{children}</span>;
}
