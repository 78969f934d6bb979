// The heights of the transcript's rows, for a list that draws only the rows near its viewport: a
// row drawn once keeps its measured height (by line id, so a line keeps it as the list grows), and
// a row never drawn counts as the average of those measured.

export interface RowWindow {
  start: number;
  end: number; // one past the last row drawn
}

export class RowHeights {
  private ids: readonly string[] = [];
  private readonly measured = new Map<string, number>();
  private measuredSum = 0;
  private offsets: number[] = [0];
  private dirty = false;

  constructor(private fallback: number) {}

  get count(): number {
    return this.ids.length;
  }

  // The rows as they now stand; unchanged ids keep their heights.
  setRows(ids: readonly string[]): void {
    if (ids === this.ids) return;
    this.ids = ids;
    this.dirty = true;
  }

  private get estimate(): number {
    return this.measured.size === 0 ? this.fallback : this.measuredSum / this.measured.size;
  }

  heightOf(index: number): number {
    const id = this.ids[index];
    return (id === undefined ? undefined : this.measured.get(id)) ?? this.estimate;
  }

  // Records a drawn row's height; true when it differs from what the list assumed.
  measure(id: string, height: number): boolean {
    const old = this.measured.get(id);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    this.measuredSum += height - (old ?? 0);
    this.measured.set(id, height);
    this.dirty = true;
    return true;
  }

  // Forgets every measurement (the rows' width changed, so their text wraps anew); the average
  // stays as the estimate until rows are measured again.
  forget(): void {
    const estimate = this.estimate;
    this.measured.clear();
    this.measuredSum = 0;
    this.fallback = estimate;
    this.dirty = true;
  }

  private refresh(): void {
    if (!this.dirty) return;
    const n = this.ids.length;
    const offsets = new Array<number>(n + 1);
    offsets[0] = 0;
    const estimate = this.estimate;
    for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i]! + (this.measured.get(this.ids[i]!) ?? estimate);
    this.offsets = offsets;
    this.dirty = false;
  }

  // The top of row `index` (the total height for index = count).
  offsetOf(index: number): number {
    this.refresh();
    return this.offsets[Math.max(0, Math.min(index, this.ids.length))]!;
  }

  get total(): number {
    return this.offsetOf(this.ids.length);
  }

  // The row that covers `y`: the first whose bottom lies below it (the last when none does).
  indexAt(y: number): number {
    return this.firstEnding(y, false);
  }

  // The first row whose bottom is below `y` (or at it, when `touching`).
  private firstEnding(y: number, touching: boolean): number {
    this.refresh();
    const n = this.ids.length;
    let lo = 0;
    let hi = Math.max(0, n - 1);
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const bottom = this.offsets[mid + 1]!;
      if (bottom > y || (touching && bottom === y)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // The rows to draw for a viewport from `top` of `height` px, with `overscan` px more each way.
  window(top: number, height: number, overscan: number): RowWindow {
    const n = this.ids.length;
    if (n === 0) return { start: 0, end: 0 };
    this.refresh();
    const start = this.firstEnding(Math.max(0, top - overscan), true);
    // One past the last row that starts at or above the window's bottom.
    const bottom = top + height + overscan;
    let lo = start;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid]! <= bottom) lo = mid + 1;
      else hi = mid;
    }
    return { start, end: Math.max(lo, start + 1) };
  }

  // The viewport's top that shows the end of the list.
  endTop(height: number): number {
    return Math.max(0, this.total - height);
  }
}

// Where a viewport of `height` puts its top so that the row starting at `rowTop` sits a third of
// the way down.
export const thirdDown = (rowTop: number, height: number): number => Math.max(0, rowTop - height / 3);
