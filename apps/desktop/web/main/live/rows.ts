// The heights of the transcript's rows, for a list that draws only the rows near its viewport: a
// row drawn once keeps its measured height (by line id, so a line keeps it as the list grows), and
// a row never drawn counts as the average of those measured.

export interface RowWindow {
  start: number;
  end: number; // one past the last row drawn
}

export interface Row {
  readonly id: string;
}

export class RowHeights {
  private rows: readonly Row[] = [];
  private readonly at = new Map<string, number>(); // a row's index by its id
  private readonly measured = new Map<string, number>();
  private measuredSum = 0;
  // For the rows above index i: the sum of the measured heights, and how many were never measured.
  // A row's top is then the one plus the other times the estimate, and a new measurement or row
  // redoes these only from its own index on (at the end, while a lecture records).
  private heights: number[] = [0];
  private unmeasured: number[] = [0];
  private valid = 0; // the sums are right up to this index

  constructor(private fallback: number) {}

  get count(): number {
    return this.rows.length;
  }

  // The rows as they now stand; unchanged ids keep their heights.
  setRows(rows: readonly Row[]): void {
    if (rows === this.rows) return;
    const old = this.rows;
    let same = 0;
    const n = Math.min(old.length, rows.length);
    while (same < n && (rows[same] === old[same] || rows[same]!.id === old[same]!.id)) same++;
    for (let i = same; i < old.length; i++) if (this.at.get(old[i]!.id) === i) this.at.delete(old[i]!.id);
    for (let i = same; i < rows.length; i++) this.at.set(rows[i]!.id, i);
    this.rows = rows;
    this.valid = Math.min(this.valid, same);
  }

  indexOf(id: string): number {
    return this.at.get(id) ?? -1;
  }

  private get estimate(): number {
    return this.measured.size === 0 ? this.fallback : this.measuredSum / this.measured.size;
  }

  heightOf(index: number): number {
    const id = this.rows[index]?.id;
    return (id === undefined ? undefined : this.measured.get(id)) ?? this.estimate;
  }

  // Records a drawn row's height; true when it differs from what the list assumed.
  measure(id: string, height: number): boolean {
    const old = this.measured.get(id);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    this.measuredSum += height - (old ?? 0);
    this.measured.set(id, height);
    const index = this.at.get(id);
    if (index !== undefined) this.valid = Math.min(this.valid, index);
    return true;
  }

  // Forgets every measurement (the rows' width changed, so their text wraps anew); the average
  // stays as the estimate until rows are measured again.
  forget(): void {
    const estimate = this.estimate;
    this.measured.clear();
    this.measuredSum = 0;
    this.fallback = estimate;
    this.valid = 0;
  }

  private refresh(): void {
    const n = this.rows.length;
    if (this.valid >= n && this.heights.length === n + 1) return;
    const from = Math.min(this.valid, n);
    this.heights.length = n + 1;
    this.unmeasured.length = n + 1;
    for (let i = from; i < n; i++) {
      const h = this.measured.get(this.rows[i]!.id);
      this.heights[i + 1] = this.heights[i]! + (h ?? 0);
      this.unmeasured[i + 1] = this.unmeasured[i]! + (h === undefined ? 1 : 0);
    }
    this.valid = n;
  }

  private top(index: number): number {
    return this.heights[index]! + this.unmeasured[index]! * this.estimate;
  }

  // The top of row `index` (the total height for index = count).
  offsetOf(index: number): number {
    this.refresh();
    return this.top(Math.max(0, Math.min(index, this.rows.length)));
  }

  get total(): number {
    return this.offsetOf(this.rows.length);
  }

  // The row that covers `y`: the first whose bottom lies below it (the last when none does).
  indexAt(y: number): number {
    return this.firstEnding(y, false);
  }

  // The first row whose bottom is below `y` (or at it, when `touching`).
  private firstEnding(y: number, touching: boolean): number {
    this.refresh();
    const n = this.rows.length;
    let lo = 0;
    let hi = Math.max(0, n - 1);
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const bottom = this.top(mid + 1);
      if (bottom > y || (touching && bottom === y)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // The rows to draw for a viewport from `top` of `height` px, with `overscan` px more each way.
  window(top: number, height: number, overscan: number): RowWindow {
    const n = this.rows.length;
    if (n === 0) return { start: 0, end: 0 };
    this.refresh();
    const start = this.firstEnding(Math.max(0, top - overscan), true);
    // One past the last row that starts at or above the window's bottom.
    const bottom = top + height + overscan;
    let lo = start;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.top(mid) <= bottom) lo = mid + 1;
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
