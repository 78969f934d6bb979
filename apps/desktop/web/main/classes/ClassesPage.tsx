import { useApp, useModel } from "../app/context";
import { glyphOf, swatchOf } from "./looks";
import { scheduleText } from "./schedule";

export function ClassesPage({ onAdd }: { onAdd(): void }) {
  const { account, app } = useApp();
  const home = account().home;
  const s = useModel(home.store);
  return (
    <div className="space-y-4">
      <h1 className="text-3xl font-bold">Your classes.</h1>
      <ul className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
        {s.classes.map((c) => (
          <li key={c.id}>
            <button
              type="button"
              className={`w-full rounded-3xl p-5 text-left text-white ${swatchOf(c.color)}`}
              onClick={() => {
                home.select(c.id);
                app.setScreen("class");
              }}
            >
              <span aria-hidden className="text-2xl">
                {glyphOf(c.symbol)}
              </span>
              <span className="mt-2 block text-lg font-bold">{c.name}</span>
              {c.schedule && <span className="block text-sm">{scheduleText(c.schedule)}</span>}
            </button>
          </li>
        ))}
        <li>
          <button type="button" className="h-full w-full rounded-3xl p-5 font-semibold text-indigo-700 ring-2 ring-dashed ring-indigo-200" onClick={onAdd}>
            Add a class
          </button>
        </li>
      </ul>
    </div>
  );
}
