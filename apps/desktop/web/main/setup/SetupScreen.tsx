import { useEffect, useState, type ReactNode } from "react";
import { extras, parseSpellings } from "../../shared/name";
import { useApp, useModel } from "../app/context";
import { NAME_LIMIT, SpellingChips } from "../app/SpellingChips";
import { Button, Card, Status } from "../app/ui";
import { BrowserSteps, CourseList, Reassurance, allAdded, foundTitle } from "../school/SchoolViews";
import { viewKind } from "../school/school-model";
import { STEPS, privacyPlace } from "./setup-model";

const STEP_TITLES = { name: "Your name", hearing: "Let it listen", canvas: "Bring your classes", ready: "You're set" } as const;

export function SetupScreen() {
  const { account } = useApp();
  const setup = account().setup;
  const s = useModel(setup.store);
  const n = STEPS.indexOf(s.step) + 1;
  return (
    <div className="flex min-h-screen items-center justify-center bg-slate-100 p-6">
      <Card className="w-full max-w-3xl space-y-6">
        <p className="text-sm font-semibold text-slate-500">
          {STEP_TITLES[s.step]} · Step {n} of 4
        </p>
        {s.step === "name" && <NameStep />}
        {s.step === "hearing" && <HearingStep />}
        {s.step === "canvas" && <ClassesStep />}
        {s.step === "ready" && <ReadyStep />}
      </Card>
    </div>
  );
}

function shownName(form: { first: string; nickname: string }): string | null {
  return form.nickname.trim() || form.first.trim() || null;
}

function NameStep() {
  const { account } = useApp();
  const { setup, setupName } = account();
  const s = useModel(setupName.store);
  const [back, setBack] = useState(false);
  const name = shownName(s.form) ?? "Your name";
  const spellings = parseSpellings(s.form.spellings);
  const extra = extras(s.form);
  const field = (label: string, key: "first" | "last" | "nickname", extra?: ReactNode, focus = false) => (
    <label className="block">
      <span className="text-sm font-semibold">
        {label} {extra}
      </span>
      <input
        autoFocus={focus}
        placeholder={key === "first" ? "Your name" : undefined}
        value={s.form[key]}
        maxLength={NAME_LIMIT}
        onChange={(e) => setupName.editName(key, e.target.value)}
        className="mt-1 w-full rounded-xl border border-slate-300 px-3 py-2.5"
      />
    </label>
  );
  return (
    <div className="grid gap-6 md:grid-cols-2">
      <div className="space-y-4">
        {field("What do professors call you?", "first", undefined, true)}
        {field("Last name", "last")}
        {field("Nickname", "nickname", <span className="font-normal text-slate-500">Optional</span>)}
        <div className="flex flex-wrap items-baseline gap-x-2 text-sm text-slate-600">
          {extra.length > 0 && <span>Also listens for {extra.join(", ")}</span>}
          <Button kind="link" onClick={() => setBack(!back)}>
            {back ? "Done" : extra.length > 0 ? "Edit" : "Spellings"}
          </Button>
        </div>
        <Status text={s.status} />
        <Button disabled={!setupName.canContinue() || s.saving} onClick={() => void setup.continueFromName()}>
          Continue
        </Button>
      </div>
      <div className="rounded-3xl bg-slate-900 p-5 text-white">
        {back ? (
          <div className="space-y-3">
            <p className="font-semibold">It listens for</p>
            <SpellingChips
              tone="dark"
              shown={spellings}
              total={spellings.length}
              onAdd={(sp) => setupName.addSpelling(sp)}
              onRemove={(sp) => setupName.removeSpelling(sp)}
            />
          </div>
        ) : (
          <div className="space-y-3">
            <p className="text-sm text-white/70">In class, when a professor says {name}</p>
            <div className="rounded-2xl bg-white/10 p-3 text-sm">
              <p className="text-xs text-white/60">Listening · 12:04</p>
              <p className="mt-1 font-semibold">Why does a zero determinant matter?</p>
              <p>It has no inverse.</p>
            </div>
            <p className="text-sm">“Now, who can tell me why that matters?”</p>
            <p className="text-sm">“{name}, what do you think?”</p>
          </div>
        )}
      </div>
    </div>
  );
}

function HearingStep() {
  const { account, platform } = useApp();
  const setup = account().setup;
  const mic = useModel(setup.store).microphone;
  const allowed = mic === "granted" || mic === "unsupported";
  return (
    <div className="space-y-5">
      <h1 className="text-3xl font-bold">Let it listen.</h1>
      <div className="flex items-center justify-between rounded-2xl p-4 ring-1 ring-slate-200">
        <div>
          <p className="font-semibold">Microphone</p>
          <p className="text-sm text-slate-600">
            {mic === "denied" ? `Turn it on in ${privacyPlace(platform.os)} › Microphone` : "In the room"}
          </p>
        </div>
        {allowed && <span className="text-sm font-semibold text-green-700">Allowed</span>}
        {mic === "denied" && <span className="text-sm font-semibold text-rose-700">Not allowed</span>}
      </div>
      <p className="text-sm text-slate-500">Audio is transcribed as it is said, never kept.</p>
      <div className="flex gap-2">
        <Button kind="quiet" onClick={() => setup.back()}>
          Back
        </Button>
        {allowed && <Button onClick={() => setup.next()}>Continue</Button>}
        {mic === "denied" && (
          <>
            <Button onClick={() => setup.openMicSettings()}>Open mic settings</Button>
            <Button kind="quiet" onClick={() => setup.next()}>
              Continue
            </Button>
          </>
        )}
        {(mic === "ask" || mic === "asking") && (
          <>
            <Button disabled={mic === "asking"} onClick={() => void setup.allowMicrophone()}>
              Allow microphone
            </Button>
            <Button kind="quiet" onClick={() => setup.next()}>
              Not now
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

function ClassesStep() {
  const { account } = useApp();
  const { setup, setupSchool } = account();
  const s = useModel(setupSchool.store);
  useEffect(() => {
    setupSchool.open(() => setup.next());
    return () => setupSchool.close();
  }, [setup, setupSchool]);
  const found = viewKind(s.phase) === "found";
  return (
    <div className="space-y-5">
      {found ? (
        <>
          <h1 className="text-3xl font-bold">{foundTitle(s.lms?.courses.length ?? 0)}</h1>
          <CourseList model={setupSchool} />
        </>
      ) : (
        <>
          <h1 className="text-3xl font-bold leading-tight">
            Bring your
            <br />
            classes.
          </h1>
          {s.phase === "waiting" ? <BrowserSteps model={setupSchool} /> : <Reassurance />}
        </>
      )}
      <Status text={s.problem} />
      <div className="flex gap-2">
        <Button kind="quiet" onClick={() => setup.back()}>
          Back
        </Button>
        {found ? (
          allAdded(setupSchool) ? (
            <Button onClick={() => setup.next()}>Continue</Button>
          ) : (
            <Button disabled={s.picked.length === 0 || s.phase !== "found"} onClick={() => void setupSchool.importPicked()}>
              Add these
            </Button>
          )
        ) : (
          s.phase !== "waiting" && (
            <Button disabled={s.phase === "opening"} onClick={() => void setupSchool.connect()}>
              Connect
            </Button>
          )
        )}
        <Button kind="quiet" onClick={() => setup.next()}>
          Skip
        </Button>
      </div>
    </div>
  );
}

function ReadyStep() {
  const { account } = useApp();
  const { setup, setupName } = account();
  const s = useModel(setup.store);
  const form = useModel(setupName.store).form;
  return (
    <div className="space-y-5">
      <h1 className="text-4xl font-bold leading-tight">
        <span className="block">You're</span>
        <span className="block">set.</span>
      </h1>
      <p>See you in class, {shownName(form)}.</p>
      <p className="flex items-center gap-2 text-slate-600">
        In class, press
        {/* A picture of the cover's record button, not a button: it takes no clicks. */}
        <span role="img" aria-label="the Start recording button" className="pointer-events-none inline-flex select-none items-center gap-2 rounded-full border border-dashed border-slate-300 bg-white px-3 py-1 text-sm font-semibold text-slate-900 shadow-sm">
          <span aria-hidden className="inline-block h-2.5 w-2.5 rounded-full bg-blue-500 ring-2 ring-rose-500" />
          <span aria-hidden>Start recording</span>
        </span>
      </p>
      <div className="flex gap-2">
        <Button kind="quiet" onClick={() => setup.back()}>
          Back
        </Button>
        <Button onClick={() => setup.next()}>{s.imported > 0 ? "See your classes" : "Go to my class"}</Button>
      </div>
    </div>
  );
}
