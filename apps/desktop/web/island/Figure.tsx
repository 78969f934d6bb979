import type { Mood } from "./looks";

// The island's figure: an ice cube in lecture mode, a flame in discussion mode, its face by mood.
// With `onTap` the figure takes its own clicks (the strip under it does not see them).
export function Figure({ mood, flame, label, onTap }: { mood: Mood; flame: boolean; label: string; onTap?: (() => void) | undefined }) {
  const width = flame ? 22 : 26;
  const eyes = mood === "thinking" ? "M8 12h2M14 12h2" : mood === "marked" ? "M8 11l2 2M14 11l2 2" : "";
  return (
    <svg role="img" aria-label={label} data-mood={mood} width={width} height={24} viewBox="0 0 24 24" key={flame ? "flame" : "cube"}
      className="vl-figure-in shrink-0"
      onClick={onTap ? (e) => { e.stopPropagation(); onTap(); } : undefined}
      onDoubleClick={onTap ? (e) => e.stopPropagation() : undefined}>
      {flame ? (
        <path d="M12 2c1 4 6 6 6 12a6 6 0 0 1-12 0c0-3 1.5-4.5 3-6 0 2 1 3 2 3-1-3 0-6 1-9Z" fill="#fb923c" />
      ) : (
        <rect x="3" y="4" width="18" height="17" rx="5" fill={mood === "offline" ? "#94a3b8" : "#bae6fd"} />
      )}
      {eyes ? (
        <path d={eyes} stroke="#0f172a" strokeWidth={1.8} strokeLinecap="round" />
      ) : (
        <>
          <circle cx="9" cy="12.5" r={mood === "alert" ? 1.8 : 1.3} fill="#0f172a" />
          <circle cx="15" cy="12.5" r={mood === "alert" ? 1.8 : 1.3} fill="#0f172a" />
        </>
      )}
      {mood === "listening" ? <path d="M9.5 16.5q2.5 1.5 5 0" stroke="#0f172a" strokeWidth={1.4} fill="none" strokeLinecap="round" /> : null}
    </svg>
  );
}
