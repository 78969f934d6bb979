import type { Clock } from "../clock";
import type { UsageEvent } from "./events";

export type SendReason = "added" | "hidden" | "left" | "ended" | "asked";

export const queueLimit = 500;
export const batchSize = 100;
const leftAfterMs = 600_000;

// What the sender says about a failed batch: dropped for good, or worth keeping.
export type SendOutcome = "sent" | "drop" | "keep";

interface Item {
  event: UsageEvent;
  queuedAt: number;
}

// The events waiting to be sent, and the rules for when to send them. One send at a time; a send
// that ends after clear() neither clears the failure mark nor puts its batch back.
export class UsageQueue {
  private items: Item[] = [];
  private failed = false;
  private generation = 0;
  private running: Promise<void> | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly send: (events: UsageEvent[]) => Promise<SendOutcome>,
  ) {}

  get size(): number {
    return this.items.length;
  }

  add(event: UsageEvent): Promise<void> {
    this.items.push({ event, queuedAt: this.clock.now() });
    this.keepNewest();
    return this.ask("added");
  }

  clear(): void {
    this.generation++;
    this.failed = false;
    this.items = [];
  }

  // Sends when a send is due for the reason; waits for a running send first.
  async ask(reason: SendReason): Promise<void> {
    while (this.running) await this.running;
    if (this.failed && reason === "added") return;
    if (!this.due(reason)) return;
    this.running = this.sendBatch().finally(() => {
      this.running = null;
    });
    await this.running;
  }

  private due(reason: SendReason): boolean {
    const oldest = this.items[0];
    if (!oldest) return false;
    if (this.items.length >= batchSize) return true;
    if (reason === "left") return this.clock.now() - oldest.queuedAt >= leftAfterMs;
    return reason !== "added";
  }

  private async sendBatch(): Promise<void> {
    const batch = this.items.splice(0, batchSize);
    const generation = this.generation;
    const outcome = await this.send(batch.map((i) => i.event)).catch((): SendOutcome => "keep");
    if (generation !== this.generation) return;
    if (outcome === "sent") {
      this.failed = false;
      return;
    }
    if (outcome === "drop") return;
    this.failed = true;
    const now = this.clock.now();
    this.items = [...batch.map((i) => ({ event: i.event, queuedAt: now })), ...this.items];
    this.keepNewest();
  }

  // Keeps the newest by position: a batch put back in front goes first.
  private keepNewest(): void {
    if (this.items.length > queueLimit) this.items = this.items.slice(-queueLimit);
  }
}
