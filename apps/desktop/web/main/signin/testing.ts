import type { SecureStore } from "./client";

// Small stand-ins for the bridge members the sign-in client uses.

export class MemoryStore implements SecureStore {
  readonly values = new Map<string, string>();
  failDelete = false;
  async get(key: string) {
    return this.values.get(key) ?? null;
  }
  async set(key: string, value: string) {
    this.values.set(key, value);
  }
  async delete(key: string) {
    if (this.failDelete) throw new Error("the store refused");
    this.values.delete(key);
  }
}

export class DeepLinks {
  private readonly handlers = new Set<(link: string) => void>();
  onOpen(handler: (link: string) => void): () => void {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
  emit(link: string): void {
    for (const h of [...this.handlers]) h(link);
  }
  get listening(): number {
    return this.handlers.size;
  }
}
// A settable clock for tests that only read the time.
export class FakeClockLite {
  constructor(public time: number) {}
  now(): number {
    return this.time;
  }
}
