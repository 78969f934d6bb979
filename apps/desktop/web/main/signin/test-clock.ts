// A settable clock for tests that only read the time.
export class FakeClockLite {
  constructor(public time: number) {}
  now(): number {
    return this.time;
  }
}
