import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { LiveView } from "../../main/live/LiveView";
import { ChatModel } from "../../shared/chat";
import { FakeChatApi } from "../../shared/chat/testing";
import { card, recording, token, tokens } from "../../shared/lecture/fixtures";
import { defaultSettings, type DeviceSettings, type Settings } from "../../shared/platform/settings";
import type { MainLayout } from "../../shared/platform/records";

// The live view drawn alone in a page for a browser test: a lecture model on a fake clock with a
// long transcript, the lecture chat over a service the test answers, and settings kept in memory.

const sentences = [
  "So the second law tells us that the entropy of a closed system never decreases over time.",
  "Let us look at what that means for a heat engine running between two reservoirs.",
  "Carnot showed that no engine can be more efficient than a reversible one working between the same temperatures, and the efficiency depends only on those two temperatures.",
  "Write that down.",
  "Now if we take the ratio of the heat flows we get the temperatures, which is how Kelvin defined an absolute scale in the first place.",
];

// One line every 20 s (a pause of 16 s starts a new one), for `minutes` of lecture.
export function lecture(minutes: number, from = 0) {
  const list = [];
  for (let at = from; at < minutes * 60_000; at += 20_000) {
    list.push(token(`${sentences[(at / 20_000) % sentences.length]} (${at / 1000} s)`, at, at + 4_000, { role: "professor" }));
  }
  return list;
}

export interface LiveHarness {
  addLines(count: number): void;
  advance(ms: number): void;
  ask(): void;
  answer(citationsMs: number[]): void;
  writes: Partial<DeviceSettings>[];
  taps: string[];
}

export function mountLive(options: { minutes: number; layout: MainLayout; share?: DeviceSettings["liveChatShare"] }): LiveHarness {
  document.getElementById("root")?.remove();
  const r = recording(0);
  r.status("recording", { elapsedMs: 0 });
  r.send(tokens(...lecture(options.minutes)));
  r.send({ type: "slides", decks: [{ id: "d1", title: "Lecture 5 - Entropy", module: null, kind: "slides", pages: 20, readable: true, source: "own", url: null }], picked_by: "student" });
  r.clock.advance(250);
  r.send({ type: "slide_now", deck_id: "d1", n: 4, title: "Carnot's engine" });
  r.send(card(30 * 60_000 + 5_000, { trigger: "question", lookup: "not_found" }));
  r.clock.advance(250);
  let end = options.minutes * 60_000;
  const api = new FakeChatApi();
  const chat = new ChatModel(api, { newId: () => "chat-1" });
  const writes: Partial<DeviceSettings>[] = [];
  const taps: string[] = [];
  let stored: DeviceSettings = { ...defaultSettings(), liveChatShare: options.share ?? { side: null, mini: null } };
  const settings: Settings = {
    read: async () => stored,
    write: async (partial) => {
      writes.push(partial);
      stored = { ...stored, ...partial };
      return stored;
    },
    onChanged: () => () => undefined,
  };
  const host = document.createElement("div");
  host.style.cssText = "height:100vh";
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      <LiveView model={r.model} scheduler={r.clock} look={{ name: "Physics 101", color: "blue", symbol: "physics" }}
        layout={options.layout} onLayout={() => undefined} onStop={() => undefined} onSettings={() => undefined}
        onTap={(action) => taps.push(action)} chat={chat} lectureId="L1" settings={settings} />,
    ),
  );
  return {
    addLines(count) {
      const more = lecture((end + count * 20_000) / 60_000, end);
      end += count * 20_000;
      r.send(tokens(...more));
      r.clock.advance(250);
    },
    advance: (ms) => r.clock.advance(ms),
    ask: () => void chat.ask("Where did he define the scale?"),
    answer(citationsMs) {
      const asked = api.asked.at(-1)!;
      asked.send({ type: "delta", text: "He defined it from the ratio of the heat flows." },
        { type: "done", citations_ms: citationsMs, invented_ms: [], sources: [], held_back: [] });
      asked.end();
    },
    writes,
    taps,
  };
}
