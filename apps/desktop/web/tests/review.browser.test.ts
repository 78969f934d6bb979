import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mainShellScript, servePages, type BuiltPages } from "./support/built-pages";
import { pptx } from "./support/materials/office";
import { writePdf } from "./support/materials/pdf-writer";
import { startStandIn, type StandIn } from "./support/standin/server";

// The review in Debian's Chromium: the pages built for the stand-in service on loopback (with the
// development identity), served under the program's own completed policy, the in-memory shell in
// place of the native side. Screenshots go to VL_SCREENSHOTS (or the temp dir) for a person.

const shots = process.env.VL_SCREENSHOTS ?? join(tmpdir(), "vl-screens");

let service: StandIn;
let pages: BuiltPages;
let origin = "";
let shell = "";
let browser: Browser;

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startStandIn();
  // No sign-in service: the pages use the development identity, whose token the stand-in knows.
  [pages, shell] = await Promise.all([servePages({ API_BASE_URL: service.url, AUTH_URL: "", AUTH_PUBLISHABLE_KEY: "" }), mainShellScript()]);
  origin = pages.origin;
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run"] });
  // The page build carries the materials chunk's PDF reader: minutes on a loaded machine.
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await service?.close();
  await pages?.close();
});

interface Opened {
  page: Page;
  errors: string[];
  violations: () => Promise<string[]>;
}

// The main window of a returning student who has agreed to the terms.
async function open(): Promise<Opened> {
  service.rest.reset();
  service.rest.state.name = { name: { first: "Ben", nickname: null, last: null, variants: ["Ben"] } };
  // No outside app connected, so the lecture is handed over on the clipboard.
  service.rest.state.connections = [];
  service.rest.state.terms = { ...service.rest.state.terms, agreed: { version: service.rest.state.terms.current, accepted_at: "2026-10-12T10:00:00Z", age_at_least: 18 } };
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(shell);
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  await page.goto(`${origin}/`);
  return { page, errors, violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations) };
}

async function screenshot(page: Page, name: string): Promise<void> {
  const buffer = await page.screenshot({ path: join(shots, `${name}.png`) });
  // A blank page compresses to almost nothing; a drawn screen does not.
  expect(buffer.length).toBeGreaterThan(15_000);
}

// Drops a file on the slides picker's dialog the way a file manager does: a drag carrying it.
async function dropFile(page: Page, name: string, type: string, bytes: Uint8Array): Promise<void> {
  const dialog = await page.getByRole("dialog", { name: "Today’s slides" }).elementHandle();
  await page.evaluate(([target, file]) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0))], file.name, { type: file.type }));
    for (const kind of ["dragenter", "dragover", "drop"]) {
      target!.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, [dialog, { name, type, base64: Buffer.from(bytes).toString("base64") }] as const);
}

describe("the review in Chromium", { timeout: 120_000 }, () => {
  it("shows a lecture from the stand-in with its notes, slides and transcript", async () => {
    const { page, errors, violations } = await open();
    await page.getByRole("button", { name: "Classes", exact: true }).click();
    await page.getByRole("button", { name: /Linear Algebra/ }).first().click();
    await page.getByRole("button", { name: /Eigenvalues/ }).first().click();

    // The notes open on the idea the student got lost in.
    const tabs = page.getByRole("tablist", { name: "This lecture" });
    await page.getByText("Idea 2 of 3 · 01:35").waitFor();
    await page.getByText("Lost here").first().waitFor();
    await page.getByRole("table", { name: "The matrix from class" }).waitFor();
    await page.getByText(/ · 6 min$/).first().waitFor();
    await screenshot(page, "review-notes");

    // Arrow keys move between the tabs, wrapping.
    await tabs.getByRole("tab", { name: /Notes/ }).focus();
    await page.keyboard.press("ArrowDown");
    await page.getByText("Slide 1 of 4 · 00:00").waitFor();
    await page.getByText("“Today we look at eigenvalues and why they matter.”").waitFor();
    await page.getByRole("button", { name: "Next: Eigenvectors" }).click();
    await page.getByText("Slide 2 of 4 · 00:06").waitFor();
    await screenshot(page, "review-slides");

    await page.keyboard.press("Tab");
    await tabs.getByRole("tab", { name: /Slides/ }).focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("region", { name: "Opening" }).waitFor();
    await page.getByRole("region", { name: "The characteristic polynomial" }).getByText("In short").waitFor();
    await page.getByText("So the eigenvalues are one and three — check").waitFor();
    await page.getByLabel("Search the lecture").fill("POLYNOMIAL");
    await page.getByText("2 passages say “POLYNOMIAL”").waitFor();
    expect(await page.locator("main mark").allTextContents()).toEqual(["polynomial", "polynomial"]);
    expect(await page.getByRole("region", { name: "Opening" }).count()).toBe(0);
    await page.getByLabel("Search the lecture").fill("");
    await page.getByRole("button", { name: "Copy transcript" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toMatch(/^Eigenvalues\nLinear Algebra · .+ · 6 min\n\n\nOpening \(00:00 – 00:14\)\n\n00:00  Good morning\./);
    expect(copied).toContain("\n\n\n1. Eigenvectors keep their direction (00:14 – 01:35)\n\n00:14  Ada: So the matrix only stretches it?");
    await page.getByRole("button", { name: "02:42 · You got lost" }).click();
    await page.locator('[aria-current="true"][data-line]').getByText(/Take the two by two/).waitFor();
    await screenshot(page, "review-transcript");

    await page.keyboard.press("Tab");
    await tabs.getByRole("tab", { name: /Transcript/ }).focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("heading", { name: "Send this lecture to your AI" }).waitFor();
    await page.getByRole("button", { name: "Send to ChatGPT" }).click();
    await page.getByText("Lecture copied. Press Ctrl+V in ChatGPT.").waitFor();
    const pasted = await page.evaluate(() => navigator.clipboard.readText());
    expect(pasted.startsWith("Help me study this lecture.\n\nMy lecture, recorded with Velmora, is below.\n\nThe notes, then the transcript:\n\nNotes: Eigenvalues")).toBe(true);
    expect(pasted).toContain("00:14  Student: So the matrix only stretches it?");
    expect(pasted).not.toContain("Ada");
    const opened = await page.evaluate(() => (window as unknown as { __VL_FAKE__: { opened: string[] } }).__VL_FAKE__.opened);
    expect(opened).toEqual(["https://chatgpt.com/"]);
    await screenshot(page, "review-ask");

    // The built-in chat starts from the four facts; a fact asks its question, the answer streams in
    // with its math typeset, and its citation opens the transcript beside it at the cited line.
    await page.getByRole("button", { name: "Or use Velmora AI instead" }).click();
    await page.getByRole("heading", { name: "What do you want to go over?" }).waitFor();
    await page.getByRole("button", { name: "Or use ChatGPT instead" }).waitFor();
    const question = "Explain again what was said around 02:42, where I got lost (The characteristic polynomial).";
    await page.getByRole("button", { name: "Ask about where you got lost" }).click();
    await page.getByText(question).waitFor();
    await page.getByRole("button", { name: "Read it at 01:41" }).click();
    const sheet = page.getByRole("complementary", { name: "Transcript" });
    await sheet.locator('[aria-current="true"][data-line]').getByText(/Singular means the determinant is zero/).waitFor();
    expect(await page.locator("main .katex").count()).toBeGreaterThan(0);
    await screenshot(page, "review-chat");
    expect(service.rest.state.asked.map((a) => a.message)).toEqual([question]);
    await sheet.getByRole("button", { name: "Close the transcript" }).click();
    expect(await sheet.count()).toBe(0);

    // A second question is scrolled to the top of the review's pane (the element that scrolls),
    // with its answer arriving under it.
    const again = "What does singular mean for the determinant?";
    await page.getByLabel("Ask about this lecture").fill(again);
    await page.keyboard.press("Enter");
    await page.getByText(again).waitFor();
    const offset = () => page.evaluate(() => {
      const pane = document.getElementById("review-pane")!;
      const asked = [...pane.querySelectorAll("[data-question]")].at(-1)!;
      return Math.abs(Math.round(asked.getBoundingClientRect().top - pane.getBoundingClientRect().top));
    });
    await expect.poll(offset, { timeout: 10_000 }).toBeLessThan(2);
    await page.getByRole("button", { name: "Copy" }).nth(1).waitFor();
    expect(await offset()).toBeLessThan(2);
    await screenshot(page, "review-chat-second");

    expect(errors).toEqual([]);
    expect(await violations()).toEqual([]);
    await page.context().close();
  });

  it("reads a PowerPoint and a PDF dropped on the slides picker into the class, fetching the materials script only then", async () => {
    const { page, errors, violations } = await open();
    const scripts: string[] = [];
    page.on("request", (r) => {
      if (r.resourceType() === "script") scripts.push(new URL(r.url()).pathname);
    });
    const materialsScript = () => scripts.filter((p) => /\/materials-[^/]*\.js$/.test(p));
    await page.getByRole("button", { name: "Classes", exact: true }).click();
    await page.getByRole("button", { name: /Linear Algebra/ }).first().click();
    await page.getByRole("button", { name: /^(Add slides|Today’s slides: .*\. Change)$/ }).click();
    const dialog = page.getByRole("dialog", { name: "Today’s slides" });
    await dialog.getByText("Drop a file").waitFor();
    expect(materialsScript()).toEqual([]);

    const from = service.log.length;
    const added = () => service.log.slice(from).filter((r) => r.method === "POST" && r.target === "/v1/materials")
      .map((r) => JSON.parse(r.body) as { title: string; kind: string; pages: { n: number; title: string | null; text: string; notes: string | null }[] });
    const deck = pptx({ slides: [
      { title: "Eigenvalues", body: ["A x = λ x"], notes: "Start from the definition." },
      { title: "Hidden draft", body: ["not shown"], hidden: true },
      { title: "The characteristic polynomial", body: ["det(A − λI) = 0"] },
    ] });
    await dropFile(page, "Week 5 - Eigenvalues.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", deck);
    await expect.poll(() => added().length, { timeout: 30_000 }).toBe(1);
    expect(materialsScript()).toHaveLength(1);
    const slides = added()[0]!;
    expect(slides).toMatchObject({ title: "Week 5 - Eigenvalues", kind: "slides" });
    expect(slides.pages.map((p) => [p.n, p.title])).toEqual([[1, "Eigenvalues"], [3, "The characteristic polynomial"]]);
    expect(slides.pages[0]!.text).toContain("A x = λ x");
    expect(slides.pages[0]!.notes).toBe("Start from the definition.");
    // The new deck shows in the list, ticked (the newest upload is the service's guess).
    await expect.poll(() => dialog.getByRole("checkbox", { name: /Week 5 · Eigenvalues/ }).isChecked(), { timeout: 30_000 }).toBe(true);

    const pdf = writePdf({ pages: [["Problem set 3", "Find the eigenvalues of A."], ["Hint: the trace is the sum."]] });
    await dropFile(page, "problem-set-3.pdf", "application/pdf", pdf);
    await expect.poll(() => added().length, { timeout: 30_000 }).toBe(2);
    const sheet = added()[1]!;
    expect(sheet.kind).toBe("pdf");
    expect(sheet.pages.map((p) => p.n)).toEqual([1, 2]);
    expect(sheet.pages[0]!.text).toContain("Find the eigenvalues of A.");
    expect(sheet.pages[1]!.text).toContain("Hint: the trace is the sum.");
    // The script is fetched once and kept.
    expect(materialsScript()).toHaveLength(1);
    await expect.poll(() => dialog.getByRole("checkbox", { name: /problem-set-3/i }).isChecked(), { timeout: 30_000 }).toBe(true);
    await screenshot(page, "slides-picker-dropped");

    expect(errors).toEqual([]);
    expect(await violations()).toEqual([]);
    await page.context().close();
  });
});
