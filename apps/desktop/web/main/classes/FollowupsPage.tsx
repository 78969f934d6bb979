import { useApp, useModel } from "../app/context";
import { Card } from "../app/ui";
import { TodoRow } from "./HomePage";

export function FollowupsPage() {
  const { account } = useApp();
  const s = useModel(account().home.store);
  const { items, hasMore, error } = s.followups;
  const open = items.filter((f) => !f.completed).length;
  const nameOf = (id: string) => s.classes.find((c) => c.id === id)?.name ?? "Recorded class";
  return (
    <div className="space-y-4">
      <h1 className="text-3xl font-bold">
        Your to-dos. <span className="text-slate-400">{open}</span>
      </h1>
      <Card>
        {error && <p className="text-sm text-rose-700">{error}</p>}
        {items.length === 0 && !error && <p className="text-sm text-slate-600">Nothing to do.</p>}
        <ul className="divide-y divide-slate-100">
          {items.map((f) => (
            <TodoRow key={f.id} item={f} className={nameOf(f.class_id)} />
          ))}
        </ul>
        {items.length >= 50 && hasMore && (
          <p className="mt-3 text-sm text-slate-500">
            Showing your 50 most recent to-dos
            <br />
            Older assignments remain in their source lectures.
          </p>
        )}
      </Card>
    </div>
  );
}
