import { useStore } from "zustand";
import { useMemo } from "react";
import { addresses, type Class } from "../../shared/api";
import type { AppContext } from "../app/context";
import { slots } from "../app/slots";
import { Button, Card } from "../app/ui";
import { swatchOf } from "../classes/looks";
import { addDroppedFile, dropProblemText } from "../../materials/load";
import { NextSlides } from "../slides/SlidesChip";
import { SlidesPopover } from "../slides/SlidesPopover";
import { DEFAULT_LOOK } from "../start/stage";
import { LiveLecture } from "./lecture";
import { LiveView } from "./LiveView";

export interface LiveOptions {
  apiBaseUrl: string;
  // The settings sheet; the main window's own by default.
  openSettings?: () => void;
  // True while an update installs: no recording starts then.
  installing?: () => boolean;
}

// Hangs the live lecture into the main window: the live state that switches to the live view, the
// live view itself and the record button of a class cover. Gives the lecture for the page's start
// (the development recording) and for tests.
export function registerLive(ctx: Pick<AppContext, "platform" | "api" | "clock" | "zone" | "usage" | "app">, options: LiveOptions): LiveLecture {
  const lecture = new LiveLecture({
    platform: ctx.platform,
    api: ctx.api,
    addFile: (classId, file) =>
      addDroppedFile(ctx.api, classId, file).then((r) =>
        r.kind === "added" ? { kind: "added", deckId: r.deckId } : { kind: "not-added", text: dropProblemText(r.why) },
      ),
    clock: ctx.clock,
    sessionUrl: addresses(options.apiBaseUrl).session,
    zone: ctx.zone,
    usage: ctx.usage,
    recordingEnded: (target) => ctx.app.recordingEnded(target),
    openSettings: options.openSettings ?? (() => ctx.app.openSettings()),
  });
  const installing = options.installing ?? (() => false);
  slots.live = lecture;
  slots.Live = () => <LiveScreen lecture={lecture} />;
  slots.RecordButton = ({ cls }: { cls: Class }) => <RecordButton lecture={lecture} cls={cls} installing={installing} />;
  slots.NextSlides = ({ cls }: { cls: Class }) => (
    <Card className="py-4"><NextSlides picker={lecture.picker} classId={cls.id} /></Card>
  );
  slots.slides = {
    open: (classId, picked, onPicked) => lecture.picker.open(classId, { picked, top: "picked", onPicked }),
    close: () => lecture.picker.close(),
    Popover: ({ anchor }) => <SlidesPopover picker={lecture.picker} anchor={anchor} />,
  };
  return lecture;
}

function LiveScreen({ lecture }: { lecture: LiveLecture }) {
  const stage = useStore(lecture.stage.store);
  const notice = useStore(lecture.notices.store, (n) => n.text);
  const look = stage.current ?? DEFAULT_LOOK;
  const current = stage.current;
  const slides = useMemo(
    () => (current ? { live: lecture.slides, classId: current.classId, lectureId: current.lectureId } : undefined),
    [lecture, current],
  );
  return (
    <LiveView
      model={lecture.model}
      scheduler={lecture.clock}
      look={look}
      layout={stage.layout}
      onLayout={(layout) => lecture.stage.setLayout(layout)}
      onStop={() => lecture.stop()}
      onSettings={() => lecture.openSettings()}
      onTap={(action) => lecture.tap(action)}
      settings={lecture.settings}
      slides={slides}
      notice={notice}
      chat={lecture.chat}
      lectureId={current?.lectureId}
      onOpenLink={(url) => lecture.openLink(url)}
      copy={(text) => lecture.copy(text)}
    />
  );
}

function RecordButton({ lecture, cls, installing }: { lecture: LiveLecture; cls: Class; installing: () => boolean }) {
  const stage = useStore(lecture.stage.store);
  const starting = stage.starting;
  return (
    <div className="flex flex-col items-start gap-2">
      <Button kind="light" aria-busy={starting}
        onClick={() => {
          if (!starting && !installing()) lecture.record(cls);
        }}>
        <span aria-hidden className={`mr-2 inline-block h-2.5 w-2.5 rounded-full ${swatchOf(cls.color)} ring-2 ring-rose-500`} />
        {starting ? "Starting recording…" : "Start recording"}
      </Button>
      {stage.status ? <p role="status" className="rounded-lg bg-white/90 px-3 py-1.5 text-sm text-rose-800">{stage.status}</p> : null}
    </div>
  );
}
