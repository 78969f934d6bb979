import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { HomePages } from "../classes/HomePages";
import { SetupScreen } from "../setup/SetupScreen";
import { SignInScreen } from "../signin/SignInScreen";
import { TermsScreen } from "../signin/TermsScreen";
import "./app.css";
import { Ctx, useApp, useModel, type AppContext } from "./context";
import { useLive, useLiveLayout } from "./live";
import { chooseScreen, isSettingsShortcut, transitionKey, type Shown } from "./navigation";
import { slots } from "./slots";
import { connectUpdates } from "../updates/connect";

// Refuses files dropped anywhere no drop zone took them, so the window never navigates to one.
export function refuseStrayDrops(doc: Document): () => void {
  const refuse = (e: DragEvent) => {
    if (e.defaultPrevented || !e.dataTransfer || !Array.from(e.dataTransfer.types).includes("Files")) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "none";
  };
  doc.addEventListener("dragover", refuse);
  doc.addEventListener("drop", refuse);
  return () => {
    doc.removeEventListener("dragover", refuse);
    doc.removeEventListener("drop", refuse);
  };
}

const modalOpen = () => document.querySelector('[aria-modal="true"], dialog[open]') !== null;

export function App({ ctx }: { ctx: AppContext }) {
  return (
    <Ctx.Provider value={ctx}>
      <Shell />
    </Ctx.Provider>
  );
}

function Shell() {
  const ctx = useApp();
  const { identity, app, window: win, platform, usage } = ctx;
  const id = useModel(identity.store);
  const nav = useModel(app.store);
  const live = useLive();
  const layout = useLiveLayout();
  const shown = chooseScreen(id.phase, live, nav.screen);

  // The sign-in restore starts as soon as the page is drawn, not a frame later after it was
  // painted: the home waits on it.
  useLayoutEffect(() => {
    win.start();
    void identity.start();
    platform.updates.launched().then(
      () => win.launchCheckKnown(),
      () => win.launchCheckKnown(),
    );
    const offDrops = refuseStrayDrops(document);
    return () => {
      win.stop();
      identity.stop();
      offDrops();
    };
  }, [identity, win, platform]);

  useEffect(() => app.accountChanged(), [app, id.accountKey]);

  useEffect(() => connectUpdates(ctx.updates, identity, () => slots.live), [ctx.updates, identity]);

  useEffect(() => {
    if (id.phase !== "loading") win.phaseLeftLoading();
  }, [win, id.phase]);

  useEffect(() => win.setFullBleed(id.phase !== "ready" || live), [win, id.phase, live]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSettingsShortcut(e, platform.os)) return;
      if (identity.state.phase !== "ready" || app.state.settingsTab !== null || modalOpen()) return;
      e.preventDefault();
      usage?.tap("settings_open");
      app.openSettings("general");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [platform, identity, app, usage]);

  useEffect(() => {
    // The review reports its own place, with its open tab.
    if (shown === "review" && nav.settingsTab === null && slots.Review && nav.review) return;
    usage?.show(placeOf(shown, nav.settingsTab, nav.settingsListing, layout));
  }, [usage, shown, nav.settingsTab, nav.settingsListing, nav.review, layout]);

  // A recording's end asks the usage queue to send.
  const wasLive = useRef(live);
  useEffect(() => {
    if (wasLive.current && !live) void usage?.lectureEnded().catch(() => undefined);
    wasLive.current = live;
  }, [live, usage]);

  const signOut = async (): Promise<string | null> => {
    usage?.tap("sign_out");
    await usage?.flush().catch(() => undefined);
    try {
      await identity.signOut();
      return null;
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  };

  const Settings = slots.Settings;
  const settingsOver = nav.settingsTab !== null && (id.phase === "loading" || id.phase === "ready") && Settings;
  return (
    <>
      <ScreenFrame key={`${transitionKey(id.phase)}:${id.accountKey}`}>
        <ScreenOf shown={shown} signOut={signOut} />
      </ScreenFrame>
      {settingsOver && <Settings tab={nav.settingsTab!} onSignOut={signOut} />}
      {slots.Overlay?.()}
    </>
  );
}

// A screen fades in when it comes, unless the window is hidden then (at the start, before the
// window shows): WebKit holds a hidden page's fade at its start until the page is drawn again after
// the show, seconds later on a busy machine, and the screen stays invisible meanwhile.
function ScreenFrame({ children }: { children: ReactNode }) {
  const { window: win } = useApp();
  const [fades] = useState(() => document.visibilityState === "visible");
  return (
    <main
      className={fades ? "vl-screen" : undefined}
      onAnimationStart={() => win.transitionStarted()}
      onAnimationEnd={() => win.transitionEnded()}
    >
      {children}
    </main>
  );
}

function ScreenOf({ shown, signOut }: { shown: Shown; signOut(): Promise<string | null> }) {
  const { app, account } = useApp();
  const review = useModel(app.store).review;
  switch (shown) {
    case "signin":
      return <SignInScreen key={account().key} />;
    case "terms":
      return <TermsScreen onSignOut={signOut} />;
    case "setup":
      return <SetupScreen />;
    case "empty":
      return <div className="min-h-screen bg-slate-50" />;
    case "live": {
      const Live = slots.Live;
      return Live ? <Live /> : <div className="min-h-screen bg-slate-50" />;
    }
    case "review": {
      const Review = slots.Review;
      if (Review && review) return <Review target={review} />;
      return <HomePages page="home" onSignOut={signOut} />;
    }
    default:
      return <HomePages key={shown} page={shown} onSignOut={signOut} />;
  }
}

type Screen = "signin" | "setup" | "home" | "followups" | "classes" | "class" | "review" | "live" | "settings";

function placeOf(shown: Shown, settingsTab: string | null, listing: boolean, layout: "full" | "side" | "mini") {
  if (shown === "empty") return null;
  if (settingsTab !== null && shown !== "signin" && shown !== "terms" && shown !== "setup") {
    return { screen: "settings" as Screen, tab: (listing ? null : settingsTab) as never, layout: null };
  }
  const screen: Screen = shown === "terms" ? "signin" : shown;
  return { screen, tab: null, layout: screen === "live" ? layout : null };
}
