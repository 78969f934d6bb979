import { useState } from "react";
import { slots } from "../app/slots";
import { Button } from "../app/ui";
import { Empty, Eyebrow } from "./bits";
import type { ReviewModel } from "./model";
import { slideQuestion } from "./slides";
import type { ReviewState } from "./state";

// The change button and, while it is open, the slides picker under it.
function ChangeSlides({ review, text, kind }: { review: ReviewModel; text: string; kind: "main" | "link" }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const Popover = slots.slides?.Popover;
  return (
    <span className="relative">
      <Button
        kind={kind}
        onClick={(e) => {
          setAnchor(e.currentTarget);
          review.slides.change();
        }}
      >
        {text}
      </Button>
      {Popover && anchor ? <Popover anchor={anchor} /> : null}
    </span>
  );
}

export function SlidesPane({ s, review }: { s: ReviewState; review: ReviewModel }) {
  const { slides } = s;
  if (slides.status === "idle" || slides.status === "loading") return <Empty title="Lining the slides up with the lecture…" />;
  if (slides.status === "unavailable") {
    return (
      <Empty title="The slides could not be loaded just now.">
        <Button onClick={() => review.slides.load()}>Try again</Button>
      </Empty>
    );
  }
  const failed = slides.failed && (
    <div role="status" className="mx-auto mb-4 flex max-w-2xl items-center justify-between rounded-2xl bg-rose-50 px-4 py-3 text-sm text-rose-800">
      <span>Couldn’t change the slides.</span>
      <Button kind="link" onClick={() => review.slides.retry()}>
        Try again
      </Button>
    </div>
  );
  if (slides.items.length === 0) {
    return (
      <>
        {failed}
        <Empty title="No slides for this lecture" detail="Add them and each slide gets what was said over it.">
          <ChangeSlides review={review} text="Add slides" kind="main" />
        </Empty>
      </>
    );
  }
  const index = Math.min(slides.current, slides.items.length - 1);
  const slide = slides.items[index]!;
  const next = slides.items[index + 1];
  const never = slides.items.every((x) => x.atMs === null);
  return (
    <div>
      {failed}
      {never && (
        <div className="mx-auto mb-4 flex max-w-2xl items-center justify-between rounded-2xl bg-amber-50 px-4 py-3 text-sm text-amber-900">
          <span>None of these slides came up in class.</span>
          <ChangeSlides review={review} text="Change slides" kind="link" />
        </div>
      )}
      <article className="mx-auto max-w-2xl rounded-3xl bg-white p-8 shadow-sm ring-1 ring-slate-200">
        <Eyebrow>
          Slide {slide.n} of {slide.of}
          {slide.stamp && ` · ${slide.stamp}`}
        </Eyebrow>
        <div className="mt-2 h-1 rounded-full bg-slate-100" role="progressbar" aria-valuemin={0} aria-valuemax={slide.of} aria-valuenow={slide.n}>
          <div className="h-1 rounded-full bg-indigo-600" style={{ width: `${Math.min(100, (100 * slide.n) / Math.max(1, slide.of))}%` }} />
        </div>
        <h2 className="mt-4 text-2xl font-bold text-slate-900">{slide.title}</h2>
        {slide.lines.length > 0 && (
          <section className="mt-5">
            <Eyebrow>On the slide</Eyebrow>
            <ul className="mt-1 space-y-1 text-slate-800">
              {slide.lines.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </section>
        )}
        <section className="mt-5">
          <Eyebrow>What was said</Eyebrow>
          {slide.said.length === 0 ? (
            <p className="mt-1 text-slate-500">Nothing was said while this slide was up.</p>
          ) : (
            <ul className="mt-1 space-y-2">
              {slide.said.map((q, i) => (
                <li key={i} className="text-slate-800">
                  <button type="button" className="mr-2 text-sm font-semibold tabular-nums text-indigo-700 hover:underline" onClick={() => review.jumpTo(q.atMs)}>
                    {q.stamp}
                  </button>
                  “{q.text}”
                </li>
              ))}
            </ul>
          )}
        </section>
        <div className="mt-7 flex flex-wrap gap-2">
          <Button onClick={() => review.askAbout(slideQuestion(slide, slides.decks.length > 1))}>Ask about it</Button>
          {slide.atMs !== null && (
            <Button kind="quiet" onClick={() => review.jumpTo(slide.atMs!)}>
              Read it in class
            </Button>
          )}
          {next && (
            <Button kind="quiet" onClick={() => review.slides.select(index + 1)}>
              Next: {next.title}
            </Button>
          )}
        </div>
      </article>
    </div>
  );
}

export function SlidesList({ s, review }: { s: ReviewState; review: ReviewModel }) {
  const { slides } = s;
  if (slides.status !== "ready" || slides.items.length === 0) return null;
  const several = slides.decks.length > 1;
  const groups = several
    ? slides.decks.map((deck) => ({ heading: slides.items.find((x) => x.deckId === deck.id)?.deck ?? deck.title, id: deck.id }))
    : [{ heading: "Slides, in order", id: null }];
  return (
    <div className="space-y-4">
      {groups.map((g) => (
        <div key={g.id ?? "all"}>
          <Eyebrow>{g.heading}</Eyebrow>
          <ol className="mt-2 space-y-1">
            {slides.items.map((slide, i) =>
              g.id !== null && slide.deckId !== g.id ? null : (
                <li key={slide.id}>
                  <button
                    type="button"
                    aria-current={slides.current === i ? "true" : undefined}
                    onClick={() => review.slides.select(i)}
                    className={`flex w-full items-baseline gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${slides.current === i ? "bg-white font-semibold shadow-sm" : "hover:bg-white/60"}`}
                  >
                    <span className="text-slate-400">{slide.n}</span>
                    <span className="flex-1 text-slate-800">{slide.title}</span>
                    <span className="text-xs tabular-nums text-slate-400">{slide.stamp ?? "–"}</span>
                  </button>
                </li>
              ),
            )}
          </ol>
        </div>
      ))}
    </div>
  );
}
