import { useState } from "react";
import { extras, parseSpellings, texts as nameTexts, type NameField } from "../../shared/name";
import { Highlighted } from "../../shared/lecture/Highlighted";
import { useApp, useModel } from "../app/context";
import { NAME_LIMIT, SpellingChips } from "../app/SpellingChips";
import { Button, Status } from "../app/ui";
import { calledOn, calledOnChoices, freezePreview, preview, previewName } from "./called-on";
import { Choices, Section } from "./controls";

export function NameTab() {
  const { account, settings } = useApp();
  const { name, calledOn: choice } = account().settings;
  const n = useModel(name.store);
  const c = useModel(choice.store);
  const g = useModel(settings.general.store);
  const [showing, setShowing] = useState(false);
  const ready = n.status === "ready";
  const spellings = parseSpellings(n.form.spellings);
  const value = c.choosing ?? calledOn(c.sensitivity, g.onName);
  const who = previewName(n.form.first, n.form.nickname);
  const field = (label: string, key: NameField, optional = false) => (
    <label className="block py-2">
      <span className="text-sm font-semibold">{label}</span>
      <input
        disabled={!ready}
        placeholder={optional ? "Optional" : undefined}
        value={n.form[key]}
        maxLength={NAME_LIMIT}
        onChange={(e) => name.editName(key, e.target.value)}
        onBlur={() => void name.saveName()}
        className="mt-1 w-full rounded-xl border border-slate-300 px-3 py-2 disabled:opacity-40"
      />
    </label>
  );
  return (
    <div className="space-y-6">
      {n.status === "unavailable" && <Status text={nameTexts.unreachable} />}
      <Section title="Your name">
        <div className="py-2">
          {field("First name", "first")}
          {field("Nickname", "nickname", true)}
          {field("Last name", "last", true)}
        </div>
      </Section>
      <Section title="Also listens for">
        <div className="space-y-2 py-3">
          <SpellingChips
            shown={extras(n.form)}
            total={spellings.length}
            disabled={!ready}
            onAdd={(sp) => void name.addSpelling(sp)}
            onRemove={(sp) => void name.removeSpelling(sp)}
          />
          <Status text={n.nameStatus} />
        </div>
      </Section>
      <Section title="When you’re called on">
        <div className="space-y-3 py-3">
          <Choices
            label="When you’re called on"
            value={value}
            choices={calledOnChoices}
            disabled={!ready}
            onChange={(v) => {
              setShowing(false);
              void choice.choose(v);
            }}
          />
          {value === "card" && (
            <Button kind="link" onClick={() => setShowing(!showing)}>
              {showing ? preview.hide : preview.show}
            </Button>
          )}
          {value === "freeze" && (
            <Button kind="link" onClick={() => void settings.general.previewFreeze(freezePreview(who))}>
              {preview.show}
            </Button>
          )}
          {value === "card" && showing && <CardPreview name={who} />}
          <Status text={c.sensitivityStatus} />
        </div>
      </Section>
    </div>
  );
}

function CardPreview({ name }: { name: string }) {
  return (
    <figure aria-label={preview.caption} className="max-w-sm rounded-3xl bg-slate-900 p-4 text-white shadow-lg">
      <p className="text-xs text-white/60">{preview.stamp}</p>
      <p className="mt-1 text-white/80">“{preview.question(name)}”</p>
      <p className="mt-2 text-lg font-semibold">
        <Highlighted text={preview.answer} keyText={preview.key} />
      </p>
      <div className="mt-3 rounded-2xl bg-white/10 p-3 text-sm">
        <p className="text-xs font-semibold uppercase text-white/60">{preview.label}</p>
        <ul className="mt-1 space-y-1">
          {preview.points.map((p) => (
            <li key={p.text}>
              <Highlighted text={p.text} keyText={p.key} />
            </li>
          ))}
        </ul>
      </div>
      <figcaption className="sr-only">{preview.caption}</figcaption>
    </figure>
  );
}
