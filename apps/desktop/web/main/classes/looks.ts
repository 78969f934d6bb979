import type { Class } from "../../shared/api";

// Labels of the class looks, modes and tones, and the colours they are drawn in.

export const COLORS: { value: Class["color"]; label: string; swatch: string }[] = [
  { value: "blue", label: "Blue", swatch: "bg-blue-500" },
  { value: "violet", label: "Violet", swatch: "bg-violet-500" },
  { value: "rose", label: "Rose", swatch: "bg-rose-500" },
  { value: "orange", label: "Orange", swatch: "bg-orange-500" },
  { value: "red", label: "Red", swatch: "bg-red-500" },
  { value: "amber", label: "Amber", swatch: "bg-amber-500" },
  { value: "green", label: "Green", swatch: "bg-green-600" },
  { value: "teal", label: "Teal", swatch: "bg-teal-600" },
];

export const SYMBOLS: { value: Class["symbol"]; label: string; glyph: string }[] = [
  { value: "math", label: "Math", glyph: "∑" },
  { value: "psychology", label: "Psychology", glyph: "ψ" },
  { value: "chemistry", label: "Chemistry", glyph: "⚗" },
  { value: "biology", label: "Biology", glyph: "❦" },
  { value: "physics", label: "Physics", glyph: "⚛" },
  { value: "history", label: "History", glyph: "§" },
  { value: "literature", label: "Literature", glyph: "❡" },
  { value: "economics", label: "Economics", glyph: "$" },
  { value: "code", label: "Code", glyph: "</>" },
  { value: "languages", label: "Languages", glyph: "Aa" },
  { value: "art", label: "Art", glyph: "✎" },
  { value: "music", label: "Music", glyph: "♪" },
];

export const MODES: { value: Class["mode"]; label: string; fact: string }[] = [
  { value: "lecture", label: "Lecture", fact: "Answers when you’re called on" },
  { value: "discussion", label: "Discussion", fact: "+ questions to the room" },
];

export const TONES: { value: Class["tone"]; label: string; fact: string }[] = [
  { value: "natural", label: "Natural", fact: "How you’d say it" },
  { value: "formal", label: "Academic", fact: "Seminar style" },
  { value: "casual", label: "Casual", fact: "Relaxed" },
  { value: "simple", label: "Simple", fact: "Plain words" },
];

export const swatchOf = (color: string) => COLORS.find((c) => c.value === color)?.swatch ?? "bg-blue-500";
export const glyphOf = (symbol: Class["symbol"]) => SYMBOLS.find((s) => s.value === symbol)?.glyph ?? "∑";
