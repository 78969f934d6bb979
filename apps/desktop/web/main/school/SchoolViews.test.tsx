import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { Class, LmsCourse, LmsStatus } from "../../shared/api";
import { Ctx, type AppContext } from "../app/context";
import { SchoolTab } from "../settings/SchoolTab";
import { DeepLinks } from "../signin/testing";
import { SchoolModel, type SchoolApi } from "./school-model";
import { SchoolImportPage } from "./SchoolViews";

// The school import as the student walks it: "Connect", the extension's "done" link, the courses.

const course = (n: number): LmsCourse => ({
  lms_id: `k${n}`, name: `Course ${n}`, suggested_name: `Class ${n}`, code: null, term: null, teachers: ["Dr. Ruiz"],
  schedule: null, current: true, also: [], class_id: null, match_class_id: null, upcoming: 0, items: 0,
});
const unpaired: LmsStatus = { paired: false, lms: null, origin: null, last_sync_at: null, courses: [] };
const paired: LmsStatus = { paired: true, lms: "canvas", origin: "https://school.test", last_sync_at: "2026-03-02T10:00:00Z", courses: [course(1), course(2)] };

function school(imported: (classes: Class[]) => void = () => undefined) {
  let status = unpaired;
  const links = new DeepLinks();
  const backs = new Set<() => void>();
  const api = {
    getLms: vi.fn(async () => status),
    pairLms: vi.fn(async () => ({ url: "https://pair.test/p", expires_at: "2026-03-02T12:00:00Z" })),
    importLms: vi.fn(async (q: { courses: { lms_id: string; name: string }[] }) => ({
      classes: q.courses.map((c) => ({ id: c.lms_id, name: c.name, venue: "room", schedule: null, color: "blue", symbol: "math", mode: "lecture", tone: "natural" }) as Class),
    })),
    updateLms: vi.fn(),
    disconnectLms: vi.fn(async () => undefined),
  };
  const model = new SchoolModel({
    api: api as unknown as SchoolApi,
    links: { open: async () => undefined },
    deepLinks: links,
    comeBack: (h) => (backs.add(h), () => backs.delete(h)),
    onImported: imported,
  });
  return { model, api, links, backs, pair: () => (status = paired) };
}

// The add-class form's offer: the import page comes and goes as the student opens and leaves it.
function Offer({ model }: { model: SchoolModel }) {
  const [importing, setImporting] = useState(true);
  return importing ? <SchoolImportPage model={model} onBack={() => setImporting(false)} /> : <p>The add form</p>;
}

describe("the add-class form's school import", () => {
  it("hears the extension's done link after Connect and shows the courses", async () => {
    const user = userEvent.setup();
    const s = school();
    render(<Offer model={s.model} />);
    await user.click(await screen.findByRole("button", { name: "Connect" }));
    expect(await screen.findByText("In your browser")).toBeTruthy();
    s.pair();
    await act(async () => s.links.emit("velmora://canvas/done"));
    expect(await screen.findByRole("heading", { name: "Found 2 classes." })).toBeTruthy();
    expect(screen.getByText("Courses found in Canvas")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Add these" }));
    expect(await screen.findAllByText("Added")).toHaveLength(2);
  });

  it("refreshes when the student comes back to the window, and stops listening once left", async () => {
    const user = userEvent.setup();
    const s = school();
    render(<Offer model={s.model} />);
    await user.click(await screen.findByRole("button", { name: "Connect" }));
    await screen.findByText("In your browser");
    s.pair();
    await act(async () => [...s.backs].forEach((h) => h()));
    expect(await screen.findByRole("heading", { name: "Found 2 classes." })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "‹ Add a class" }));
    expect(screen.getByText("The add form")).toBeTruthy();
    expect([s.links.listening, s.backs.size]).toEqual([0, 0]);
  });

  it("goes back to the form on the extension's skip link", async () => {
    const s = school();
    render(<Offer model={s.model} />);
    await userEvent.setup().click(await screen.findByRole("button", { name: "Connect" }));
    await screen.findByText("In your browser");
    await act(async () => s.links.emit("velmora://canvas/skip"));
    expect(screen.getByText("The add form")).toBeTruthy();
  });
});

describe("the School tab", () => {
  it("leaves the picking list once the picked courses are imported", async () => {
    const user = userEvent.setup();
    const imported = vi.fn();
    const s = school(imported);
    s.pair();
    const ctx = { account: () => ({ settings: { school: s.model } }), clock: { now: () => Date.parse("2026-03-02T10:30:00Z") } } as unknown as AppContext;
    render(
      <Ctx.Provider value={ctx}>
        <SchoolTab />
      </Ctx.Provider>,
    );
    await act(async () => s.model.refresh());
    await user.click(await screen.findByRole("button", { name: "Pick classes" }));
    expect(screen.getByText("Found 2 classes in Canvas")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Add these" }));
    expect(await screen.findByRole("button", { name: "Pick classes" })).toBeTruthy();
    expect(screen.queryByText("Found 2 classes in Canvas")).toBeNull();
    expect(imported).toHaveBeenCalledTimes(1);
  });
});
