import type { ApiClient } from "../../shared/api";
import type { LectureModel } from "../../shared/lecture/model";
import type { SlidesPicker } from "./picker";

type Kind = "pick" | "undo";

// The slides of a running lecture: the student's picks sent to the service, the offer to undo a
// switch the service made, and a retry after a failure. Answers from an earlier start of a lecture,
// or overtaken by a newer request, are dropped.
export class LiveSlides {
  private starts = 0;
  private requests = 0;
  private readonly stop: () => void;

  constructor(
    readonly picker: SlidesPicker,
    private readonly model: Pick<LectureModel, "store" | "slidesPicked" | "slidesFailed" | "dismissSwitch">,
    private readonly api: Pick<ApiClient, "pickLectureSlides">,
  ) {
    this.stop = model.store.subscribe((s, before) => {
      if (s.status === "starting" && before.status !== "starting") this.starts++;
    });
  }

  dispose(): void {
    this.stop();
  }

  open(classId: string, lectureId: string): void {
    this.model.dismissSwitch();
    const picked = this.model.store.getState().slides?.decks.map((d) => d.id) ?? [];
    this.picker.open(classId, {
      picked,
      top: picked.length > 0 ? "picked" : "guess",
      onPicked: (ids) => this.send(lectureId, ids, "pick"),
    });
  }

  undo(lectureId: string): void {
    const switched = this.model.store.getState().switched;
    if (switched) this.send(lectureId, switched.from, "undo");
  }

  retry(lectureId: string): void {
    const trouble = this.model.store.getState().trouble;
    if (trouble) this.send(lectureId, trouble.deckIds, trouble.kind === "undo" ? "undo" : "pick");
  }

  dismiss(): void {
    this.model.dismissSwitch();
  }

  private send(lectureId: string, deckIds: string[], kind: Kind): void {
    const request = ++this.requests;
    const start = this.starts;
    const current = () => request === this.requests && start === this.starts;
    this.api.pickLectureSlides(lectureId, deckIds).then(
      (answer) => {
        if (current()) this.model.slidesPicked({ decks: answer.decks, pickedBy: answer.picked_by });
      },
      () => {
        if (current()) this.model.slidesFailed({ kind, deckIds });
      },
    );
  }
}
