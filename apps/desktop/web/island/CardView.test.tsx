import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { card, recording } from "../shared/lecture/fixtures";
import { CardView } from "./CardView";

describe("the card", () => {
  it("draws server text as text and survives a link that does not parse", () => {
    const r = recording();
    r.send(card(5000, { context: "<img src=x onerror=alert(1)>", answer: "Say <b>this</b>", key: "<b>",
      source: { url: "https://[", title: "t" } }));
    const { container } = render(
      <CardView card={r.s.card!} state={r.s} words={{ store: r.model.store, shows: () => r.model.state }} model={r.model} big={false} onResize={() => undefined} spellings={(f) => [f]} />,
    );
    expect(screen.getByText("“<img src=x onerror=alert(1)>”")).toBeTruthy();
    expect(container.querySelector("img, b")).toBeNull();
    expect(container.querySelector("mark")?.textContent).toBe("<b>");
  });
});
