import type { ComponentType, ReactNode } from "react";
import type { Class } from "../../shared/api";
import type { ReviewTarget } from "./navigation";

// Where the screens of other parts of the main window hang: the live view, the review, the
// settings sheet and the record button. Each is registered by its own folder when it is built;
// until then the application shows nothing in its place.
export interface Slots {
  // Whether a recording is live (the lecture store's status is starting, recording or stopping).
  // For the updater, a start under way counts as well (`underWay`, heard by `subscribeUnderWay`).
  live?: {
    isLive(): boolean;
    subscribe(listener: () => void): () => void;
    underWay?(): boolean;
    subscribeUnderWay?(listener: () => void): () => void;
    // The main window's layout while live ("full", "side" or "mini").
    layout?(): "full" | "side" | "mini";
    subscribeLayout?(listener: () => void): () => void;
  };
  Live?: ComponentType;
  Review?: ComponentType<{ target: ReviewTarget }>;
  Settings?: ComponentType<{ tab: string; onSignOut(): Promise<string | null> }>;
  // The record button of a class cover and what a start shows under it.
  RecordButton?: ComponentType<{ cls: Class }>;
  // A class page's choice of slides for its next lecture.
  NextSlides?: ComponentType<{ cls: Class }>;
  // The slides picker, for the review's change of a lecture's slides: `open` ticks `picked`, and
  // `onPicked` gets the ticks the student closed with when they changed. `Popover` is drawn
  // beside the element that opened it.
  slides?: {
    open(classId: string, picked: string[], onPicked: (deckIds: string[]) => void): void;
    close(): void;
    Popover: ComponentType<{ anchor: HTMLElement | null }>;
  };
  // The account chip of the main navigation.
  AccountChip?: ComponentType<{ onSignOut(): Promise<string | null> }>;
  // Over everything: the update notice.
  Overlay?: () => ReactNode;
}

export const slots: Slots = {};
