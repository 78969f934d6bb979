import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { spellingLimit, texts } from "../../shared/name";

// The spellings of the student's name as chips, each with its remove button, and the "Add" chip
// that turns into a field: Enter adds what it holds and closes it, Escape only closes it (the sheet
// around it stays open), leaving it adds, and text still in it when the list goes away is added.
// While an input method composes, Enter and Escape are its own.
export const NAME_LIMIT = 60;

interface Props {
  shown: readonly string[];
  // How many spellings the list holds in all (a chip's remove button needs another one left).
  total: number;
  disabled?: boolean;
  onAdd(spelling: string): void;
  onRemove(spelling: string): void;
  tone?: "light" | "dark";
}

export function SpellingChips({ shown, total, disabled = false, onAdd, onRemove, tone = "light" }: Props) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const held = useRef("");
  held.current = editing ? text : "";
  const add = useRef(onAdd);
  add.current = onAdd;
  // The list going away takes what was typed with it.
  useEffect(
    () => () => {
      const left = held.current.trim();
      if (left) add.current(left);
    },
    [],
  );
  const close = (adding: boolean) => {
    // Read from the ref: the field's blur after Enter or Escape comes with nothing left to add.
    const typed = held.current.trim();
    held.current = "";
    setEditing(false);
    setText("");
    if (adding && typed) onAdd(typed);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "Enter") {
      e.preventDefault();
      close(true);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(false);
    }
  };
  const chip = tone === "dark" ? "bg-white/15 text-white" : "bg-slate-100";
  return (
    <ul className="flex flex-wrap items-center gap-2">
      {shown.map((sp) => (
        <li key={sp} className={`flex items-center gap-1 rounded-full px-3 py-1 text-sm ${chip}`}>
          {sp}
          <button type="button" aria-label={texts.removeSpelling(sp)} disabled={disabled || total <= 1} onClick={() => onRemove(sp)} className="opacity-70 disabled:opacity-30">
            ✕
          </button>
        </li>
      ))}
      {total < spellingLimit && (
        <li>
          {editing ? (
            <input
              autoFocus
              aria-label={texts.anotherSpelling}
              placeholder={texts.anotherSpelling}
              maxLength={NAME_LIMIT}
              value={text}
              disabled={disabled}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={onKeyDown}
              onBlur={() => close(true)}
              className={`w-40 rounded-full border border-dashed px-3 py-1 text-sm ${tone === "dark" ? "border-white/40 bg-white/10 text-white" : "border-slate-300"}`}
            />
          ) : (
            <button type="button" aria-label="Add a spelling" disabled={disabled} onClick={() => setEditing(true)} className={`rounded-full border border-dashed px-3 py-1 text-sm font-semibold disabled:opacity-40 ${tone === "dark" ? "border-white/40" : "border-slate-300 text-slate-700"}`}>
              + Add
            </button>
          )}
        </li>
      )}
    </ul>
  );
}
