import { describe, expect, it } from "vitest";
import { answerMarkdown, answerView, cleanAnswer, saysNotCovered, siteOf } from "./answer";
import { closePartial, revealStep } from "./reveal";
import type { ChatTurn } from "./state";
import { chatTimeLabel } from "./time-label";

describe("answer text", () => {
  it.each([
    ["Eigenvalues scale (see [the notes](https://a.org/n)).", "Eigenvalues scale (see the notes)."],
    ["Eigenvalues scale ([notes](https://a.org/n)).", "Eigenvalues scale."],
    ["Read [this](HTTP://a.org \"t\") and [that](mailto:x@y.z).", "Read this and [that](mailto:x@y.z)."],
    ["It was defined (at 12:30–13:05).", "It was defined."],
    ["It was defined (12:30, 40:02 and [1:02:03]).", "It was defined."],
    ["It was defined (around ~5:02; see 7:10).", "It was defined."],
    ["The professor said it around 5:02, then at [1:02:03] again.", "The professor said it, then again."],
    ["Near 5:02 - 6:10 it came up.", "Near it came up."],
    ["A ratio of 3:2 and 12:75 stay.", "A ratio of 3:2 and 12:75 stay."],
    // After hours the minutes run to 59: "1:75:30" is no stamp; "1:5:30" is one.
    ["Not a time: 1:75:30 stays, but (1:5:30) goes.", "Not a time: 1:75:30 stays, but goes."],
    ["Two   spaces  collapse\n  but indents stay  ", "Two spaces collapse\n  but indents stay"],
  ])("%s", (text, clean) => {
    expect(cleanAnswer(text)).toBe(clean);
  });

  it.each([
    ["So \\[A v = \\lambda v\\] holds.", "So\n\n$$\nA v = \\lambda v\n$$\n\nholds."],
    ["Inline \\( x^2 \\) math; $5 stays text.", "Inline $$x^2$$ math; $5 stays text."],
    ["One\n\n\n\nTwo", "One\n\nTwo"],
  ])("Markdown of %s", (text, markdown) => {
    expect(answerMarkdown(text)).toBe(markdown);
  });

  it.each([
    ["https://www.Example.org/page", "example.org"],
    ["http://wwwx.org", "wwwx.org"],
    ["https://sub.www.org", "sub.www.org"],
  ])("the site of %s is %s", (url, site) => {
    expect(siteOf(url)).toBe(site);
  });
});

describe("offering an outside app", () => {
  it.each([
    ["That is not covered in the lecture. Try a textbook.", true],
    ["This wasn’t mentioned in the transcript.", true],
    ["It isn't anywhere in the lecture!", true],
    ["Sorry, it's not in the transcript", true],
    ["The lecture doesn’t say how. Here is what it did cover.", true],
    ["The transcript did not mention Jordan forms.", true],
    ["Eigenvalues scale vectors. The lecture doesn't cover proofs.", false],
    ["It is in the lecture at the start.", false],
    ["The notes don't help.", false],
  ])("%s", (text, offered) => {
    expect(saysNotCovered(text)).toBe(offered);
  });

  const turn = (patch: Partial<ChatTurn>): ChatTurn => ({
    id: "2", role: "assistant", text: "That is not covered in the lecture.", status: "done",
    citationsMs: [], inventedMs: [], web: false, sources: [], ...patch,
  });
  it.each<[string, Partial<ChatTurn>, boolean, boolean]>([
    ["the last done answer", {}, true, true],
    ["an earlier answer", {}, false, false],
    ["a streaming answer", { status: "streaming" }, true, false],
    ["an answer with the web", { web: true }, true, false],
    ["a question", { role: "student" }, true, false],
  ])("only on %s", (_, patch, last, offered) => {
    expect(answerView(turn(patch), last).offerElsewhere).toBe(offered);
  });

  it("makes the view of a done answer", () => {
    const view = answerView(
      turn({
        text: "**Eigenvalues** scale \\(v \\to \\lambda v\\) (at 12:34), see [here](https://www.a.org/x).",
        citationsMs: [754_000, 3_723_000], inventedMs: [9_000],
        sources: [{ url: "https://www.a.org/x", title: "A" }, { url: "https://b.org", title: "", icon: "data:image/png;base64,AA==" }],
      }),
      true,
    );
    expect(view).toEqual({
      markdown: "**Eigenvalues** scale $$v \\to \\lambda v$$, see here.",
      text: "Eigenvalues scale v → λ v, see here.",
      cites: [{ ms: 754_000, stamp: "12:34" }, { ms: 3_723_000, stamp: "1:02:03" }],
      invented: ["00:09"],
      sources: [
        { url: "https://www.a.org/x", title: "A", site: "a.org", icon: null },
        { url: "https://b.org", title: "", site: "b.org", icon: "data:image/png;base64,AA==" },
      ],
      web: false,
      offerElsewhere: false,
    });
  });
});

describe("a partly shown answer", () => {
  it.each([
    ["The **eigen", "The **eigen**"],
    ["The **eigen**", "The **eigen**"],
    ["The **", "The"],
    ["So $$A v = \\lam", "So"],
    ["So $$x$$ and $$y", "So $$x$$ and"],
    ["Use `np.linalg", "Use `np.linalg`"],
    ["Use ``code`` and", "Use ``code`` and"],
    ["```\nx ** 2 `\n```\nThen **b", "```\nx ** 2 `\n```\nThen **b**"],
    ["Plain text  ", "Plain text"],
  ])("%s", (shown, closed) => {
    expect(closePartial(shown)).toBe(closed);
  });
});

describe("the paced reveal", () => {
  const words = "alpha beta gamma delta ".repeat(50);
  it.each([
    // 0.12 characters per ms at least: 16 ms show 2 characters, then the rest of the word.
    ["a short backlog", 0, "alpha beta", 16, 5],
    ["a step at a blank stays there", 0, "a b", 8, 1],
    // 1150 waiting: 41 characters, then to the end of "delta".
    ["a long backlog catches up in about 450 ms", 0, words, 16, 45],
    ["a very short frame still shows a character", 0, "ab cd", 1, 2],
    ["the last word is shown whole once the answer is complete", 6, "alpha beta", 16, 10, true],
    // While the answer arrives, "Hello wor" may go on: the reveal waits at the blank before it.
    ["a word still arriving waits", 0, "Hello wor", 16, 5, false],
    ["and stays where it waits", 5, "Hello wor", 16, 5, false],
    ["a finished word arriving is shown", 5, "Hello world and", 16, 11, false],
    ["nothing left", 10, "alpha beta", 16, 10, true],
  ])("%s", (_, shown, text, frameMs, next, complete = true) => {
    expect(revealStep(shown, text, frameMs, complete)).toBe(next);
  });
});

describe("chat time labels", () => {
  const now = new Date(2026, 2, 4, 15, 0).getTime();
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [ago(59_000), "Now"],
    [ago(-5_000), "Now"],
    [ago(60_000), "1 min ago"],
    [ago(3_599_000), "59 min ago"],
    [ago(3_600_000), "1 h ago"],
    [ago(14 * 3_600_000), "14 h ago"],
    [new Date(2026, 2, 3, 20, 0).toISOString(), "Yesterday"],
    [new Date(2026, 2, 2, 23, 0).toISOString(), "Mar 2"],
    ["2026-03-03", "Yesterday"],
    ["garbage", "garbage"],
  ])("%s", (updatedAt, label) => {
    expect(chatTimeLabel(updatedAt, now)).toBe(label);
  });
});
