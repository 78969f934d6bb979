import { Button } from "../app/ui";
import { Eyebrow } from "./bits";
import type { ReviewModel } from "./model";
import type { ReviewState } from "./state";
import { stamp } from "./text";

const triggers = { name: "Your name", question: "Question to the room", assist: "You asked for help" } as const;

export function Unavailable({ s, review }: { s: ReviewState; review: ReviewModel }) {
  const offline = s.failure?.reason === "offline";
  return (
    <div className="mx-auto max-w-2xl py-10">
      <p className="text-xl font-bold text-slate-900">{offline ? "You’re offline." : "The lecture is saved but didn’t load."}</p>
      {offline && <p className="mt-2 text-slate-600">The lecture is saved; it loads when you’re back.</p>}
      <Button className="mt-5" onClick={() => review.reload()}>
        Try again
      </Button>
      <section className="mt-10">
        <Eyebrow>What came up</Eyebrow>
        {s.cards.length === 0 ? (
          <p className="mt-2 text-slate-600">No cards came this lecture.</p>
        ) : (
          <ul className="mt-3 space-y-3">
            {s.cards.map((card, i) => (
              <li key={i} className="rounded-2xl bg-white p-4 shadow-sm ring-1 ring-slate-200">
                <p className="text-xs font-semibold uppercase tracking-wide text-slate-500">
                  {triggers[card.trigger]} · {stamp(card.at_ms)}
                </p>
                <p className="mt-1 font-semibold text-slate-900">{card.concept}</p>
                <p className="text-sm text-slate-700">{card.context}</p>
                {card.fragments.map((f, j) => (
                  <p key={j} className="mt-1 text-sm text-slate-600">
                    <span className="mr-2 tabular-nums text-slate-400">{stamp(f.anchor_ms)}</span>“{f.text}”
                  </p>
                ))}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
