import { chatEvent, type ChatEvent } from "../api/records";

// The chat answer's server-sent events, read from the answer body as it arrives. UTF-8 is decoded
// across chunk boundaries, line ends become "\n" (a "\r" ending one chunk waits for the next, so a
// split "\r\n" counts once), and an unfinished event at the end of the stream is dropped. Reading
// stops at the first terminal event ("done" or "error"), and at the first event that is not a
// chat event, which is handed on as an "error" with reason "failed". Aborting the signal cancels
// the body and fails the promise with the signal's reason.

const failed: ChatEvent = { type: "error", reason: "failed" };

// The data of one event block, or null when it has no data lines.
function eventData(block: string): string | null {
  let data: string[] | null = null;
  for (const line of block.split("\n")) {
    if (!line.startsWith("data:")) continue;
    const rest = line.slice(5);
    (data ??= []).push(rest.startsWith(" ") ? rest.slice(1) : rest);
  }
  return data === null ? null : data.join("\n");
}

function parse(data: string): ChatEvent | null {
  let value: unknown = null;
  try {
    value = JSON.parse(data);
  } catch {
    value = null;
  }
  const checked = chatEvent.safeParse(value);
  return checked.success ? checked.data : null;
}

export async function readChatEvents(
  body: ReadableStream<Uint8Array> | null,
  onEvent: (event: ChatEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  if (!body) {
    onEvent(failed);
    return;
  }
  signal?.throwIfAborted();
  const reader = body.getReader();
  const abort = () => void reader.cancel(signal?.reason).catch(() => undefined);
  signal?.addEventListener("abort", abort, { once: true });
  const decoder = new TextDecoder("utf-8");
  let pending = "";
  // Where the search for the next blank line resumes: the text before it holds none.
  let scanned = 0;
  let heldReturn = false;
  // Hands on the finished events of `pending`; false once the reading should stop.
  const drain = (): boolean => {
    for (;;) {
      const end = pending.indexOf("\n\n", scanned);
      if (end < 0) {
        scanned = Math.max(0, pending.length - 1);
        return true;
      }
      const data = eventData(pending.slice(0, end));
      pending = pending.slice(end + 2);
      scanned = 0;
      if (data === null) continue;
      const event = parse(data);
      onEvent(event ?? failed);
      if (event === null || event.type !== "delta") return false;
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      signal?.throwIfAborted();
      if (done) {
        // A "\r" held back at the very end still ends its line.
        if (heldReturn) {
          pending += "\n";
          drain();
        }
        return;
      }
      let text: string = (heldReturn ? "\r" : "") + decoder.decode(value, { stream: true });
      heldReturn = text.endsWith("\r");
      if (heldReturn) text = text.slice(0, -1);
      pending += text.replace(/\r\n?/g, "\n");
      if (!drain()) {
        abort();
        return;
      }
    }
  } finally {
    signal?.removeEventListener("abort", abort);
    reader.releaseLock();
  }
}
