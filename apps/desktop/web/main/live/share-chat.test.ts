import { describe, expect, it } from "vitest";
import { ChatModel } from "../../shared/chat";
import { FakeChatApi } from "../../shared/chat/testing";
import { FakeClock, settle } from "../../shared/clock";
import { defaultSettings, type DeviceSettings } from "../../shared/platform/settings";
import { ChatShares } from "./chat-share";
import { ChatView } from "./chat-view";
import { ShareDrag, shareBounds } from "./share";

describe("the chat while an answer streams", () => {
  function streaming() {
    const clock = new FakeClock(0);
    const api = new FakeChatApi();
    const chat = new ChatModel(api, { newId: () => "c1" });
    chat.open("L1");
    const view = new ChatView(chat, clock);
    const stop = view.follow();
    const text = () => view.store.getState().turns.at(-1)?.text ?? null;
    void chat.ask("What is entropy?");
    const asked = api.asked[0]!;
    const delta = (t: string) => asked.send({ type: "delta", text: t });
    return { clock, chat, view, stop, text, asked, delta };
  }

  it("takes the turns at most every 250 ms, on the clock, and the newest at each take", () => {
    const { clock, view, text, delta } = streaming();
    // The question went in at once (busy changed).
    expect(view.store.getState().busy).toBe(true);
    expect(text()).toBe("");
    const seen: (string | null)[] = [];
    for (let ms = 50; ms <= 600; ms += 50) {
      clock.advance(50);
      delta(String(ms / 50));
      seen.push(text());
    }
    // Taken at 250 (what came before; the piece of 250 itself comes after the take), at 500, and
    // planned again for 750.
    expect(seen).toEqual(["", "", "", "", ...Array(5).fill("1234"), ...Array(3).fill("123456789")]);
    clock.advance(150);
    expect(text()).toBe("123456789101112");
  });

  it("takes any other change at once: the draft typed meanwhile, and the end of the answer", async () => {
    const { clock, chat, view, text, delta, asked, stop } = streaming();
    clock.advance(100);
    delta("Disorder");
    expect(text()).toBe("");
    chat.setDraft("and");
    expect([view.store.getState().draft, text()]).toEqual(["and", "Disorder"]);
    clock.advance(10);
    delta(", roughly.");
    asked.send({ type: "done", citations_ms: [], invented_ms: [], sources: [], held_back: [] });
    asked.end();
    await settle();
    expect(view.store.getState()).toMatchObject({ busy: false, turns: [{}, { text: "Disorder, roughly.", status: "done" }] });
    stop();
    chat.setDraft("later");
    expect(view.store.getState().draft).toBe("and");
    expect(clock.pending).toBe(0);
  });
});

describe("the chat share's storage", () => {
  function shares(stored: DeviceSettings["liveChatShare"] = { side: 0.4, mini: null }) {
    const writes: Partial<DeviceSettings>[] = [];
    const taps: string[] = [];
    let release!: () => void;
    const read = new Promise<void>((r) => (release = r));
    const s = new ChatShares({
      read: () => read.then(() => ({ ...defaultSettings(), liveChatShare: stored })),
      write: async (p) => {
        writes.push(p);
        return defaultSettings();
      },
    }, (a) => taps.push(a));
    s.load();
    return { s, writes, taps, release };
  }

  it("writes nothing before the stored shares were read, then keeps both layouts", async () => {
    const { s, writes, taps, release } = shares();
    s.set("mini", 0.3);
    expect(writes).toEqual([]);
    release();
    await settle();
    expect(s.store.getState()).toEqual({ side: 0.4, mini: 0.3 });
    expect(writes).toEqual([{ liveChatShare: { side: 0.4, mini: 0.3 } }]);
    s.set("side", null);
    s.set("side", null);
    expect(writes.at(-1)).toEqual({ liveChatShare: { side: null, mini: 0.3 } });
    expect(taps).toEqual(["chat_resize", "chat_resize"]);
  });

  it("takes the stored shares as they are when nothing changed meanwhile", async () => {
    const { s, writes, release } = shares({ side: null, mini: 0.5 });
    release();
    await settle();
    expect(s.store.getState()).toEqual({ side: null, mini: 0.5 });
    expect(writes).toEqual([]);
  });
});

describe("dragging the separator", () => {
  const page = 1000;
  const b = shareBounds(page, 12, 180);

  it.each([
    ["a press without a move", [], null, null],
    ["3 px is not yet a drag", [497], null, null],
    ["4 px upwards", [496], 0.304, 0.304],
    ["back down after a start", [480, 498], 0.302, 0.302],
    ["past the top by less than 22 px", [500 - 644 - 10], 0.944, 0.944],
    ["past the top by 22 px", [500 - 644 - 22], 1, 1],
    ["down into the least half", [500 + 120], 0.18, 0.18],
  ])("%s", (_, moves, last, stored) => {
    const d = new ShareDrag();
    d.down(500, 300, page, b);
    let shown: number | null = null;
    for (const y of moves) shown = d.move(y) ?? shown;
    expect(shown).toBe(last);
    expect(d.up()).toBe(stored);
  });
});
