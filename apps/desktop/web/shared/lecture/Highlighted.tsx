import { highlight } from "./highlight";

// Server text with its key marked; every piece stays a text node.
export function Highlighted({ text, keyText, className }: { text: string; keyText: string | null | undefined; className?: string }) {
  const parts = highlight(text, keyText);
  if (!parts) return <>{text}</>;
  return (
    <>
      {parts[0]}
      <mark className={className ?? "rounded bg-amber-200/70 px-0.5 text-inherit"}>{parts[1]}</mark>
      {parts[2]}
    </>
  );
}
