// The few small marks the live pages draw, as inline pictures (no icon font to load).
const PATHS = {
  hand: "M7 11V5.5a1.5 1.5 0 0 1 3 0V10m0-5.5V4a1.5 1.5 0 0 1 3 0v6m0-4.5a1.5 1.5 0 0 1 3 0V12m0-3.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1.2a6 6 0 0 1-4.9-2.5L4.6 15a1.5 1.5 0 0 1 2.4-1.8L7 13",
  eye: "M2 12s3.6-6 10-6 10 6 10 6-3.6 6-10 6S2 12 2 12Zm10 3a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z",
  sparkle: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8L12 3Z",
  globe: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Zm-9-9h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3Z",
  warning: "M12 4 2.5 20h19L12 4Zm0 6v4.5m0 2.5v.5",
  close: "M6 6l12 12M18 6 6 18",
  stop: "M7 7h10v10H7Z",
  // A speech bubble with a question mark: a question to the room.
  question: "M4 5h16v11H9l-5 4V5Zm6.2 3.6a1.8 1.8 0 1 1 2.6 1.6c-.5.3-.8.7-.8 1.3m0 1.9v.1",
  // A life ring: a request for help.
  help: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Zm0-5a4 4 0 1 0 0-8 4 4 0 0 0 0 8Zm-6.4 3.4 3.5-3.5m5.8 0 3.5 3.5m0-12.8-3.5 3.5m-5.8 0L5.6 5.6",
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name, className }: { name: IconName; className?: string }) {
  return (
    <svg aria-hidden="true" data-icon={name} viewBox="0 0 24 24" className={`mr-1 inline-block h-[1em] w-[1em] -translate-y-px align-middle ${className ?? ""}`}
      fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
      <path d={PATHS[name]} />
    </svg>
  );
}
