import type { ClassSlides, Deck, PickedSlides } from "../../shared/api";
import type { FileAdded } from "./picker";

export const deck = (id: string, title = id, more: Partial<Deck> = {}): Deck => ({
  id, title, module: null, kind: "slides", pages: 12, readable: true, source: "canvas", url: null, ...more,
});

interface Pending<T> {
  args: unknown[];
  resolve(value: T): void;
  reject(error: unknown): void;
}

// REST answers the test gives when it wants, in any order.
export class DeferredSlidesApi {
  readonly loads: Pending<ClassSlides>[] = [];
  readonly picks: Pending<PickedSlides>[] = [];
  readonly files: Pending<FileAdded>[] = [];

  private pending<T>(list: Pending<T>[], args: unknown[]): Promise<T> {
    return new Promise<T>((resolve, reject) => list.push({ args, resolve, reject }));
  }

  getClassSlides = (classId: string) => this.pending(this.loads, [classId]);
  pickLectureSlides = (lectureId: string, deckIds: string[]) => this.pending(this.picks, [lectureId, deckIds]);
  addFile = (classId: string, file: File) => this.pending(this.files, [classId, file.name]);
}
