#pragma once
// The page interface the GTK backend injects into every main frame before the page's own scripts.
//
// window.__VL_IPC__:
//   invoke(cmd, args)         -> Promise of the answer; rejects with the error value as it stands
//                                (a plain string for the program's own commands). args may be an
//                                object, or an ArrayBuffer / typed array for a bytes payload.
//   listen(event, callback)   -> Promise of an unlisten function; callback({event, payload})
//   emit(event, payload)      -> to every page, this one included
//   emitTo(label, event, payload)
//   label                     -> the window's label
//
// A message to the native side is one string: "j" or "b", the command name, a line feed, then the
// arguments as JSON text ("j") or as hexadecimal bytes ("b"). The answer is the JSON text
// {"ok": value} or {"err": value}.

#include <string>
#include <string_view>

namespace vl::shell::gtk {

inline std::string page_interface_script(std::string_view label_json) {
  std::string script = R"JS((() => {
  if (window.__VL_IPC__) return;
  const post = (text) => window.webkit.messageHandlers.vl.postMessage(text);
  const listeners = new Map();
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  async function invoke(cmd, args) {
    let text;
    if (args instanceof ArrayBuffer) text = 'b' + cmd + '\n' + hex(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) text = 'b' + cmd + '\n' + hex(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else text = 'j' + cmd + '\n' + (args === undefined ? '{}' : JSON.stringify(args));
    const answer = JSON.parse(await post(text));
    if ('ok' in answer) return answer.ok;
    throw answer.err;
  }
  async function listen(event, callback) {
    const id = await invoke('plugin:event|listen', { event });
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, callback);
    return () => {
      set.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set.values())) {
      try { callback({ event, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }
  const api = {
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    label: )JS";
  script += label_json;
  script += R"JS(,
  };
  Object.defineProperty(window, '__VL_IPC__', { value: Object.freeze(api) });
  Object.defineProperty(window, '__VL_IPC_DISPATCH__', { value: dispatch });
})();
)JS";
  return script;
}

// WebKitGTK takes down a title's tooltip only when the pointer moves: when the element the pointer
// rests on goes away, is hidden or loses its title (a view replaced, a popover closed), its tooltip
// would stay on the screen. This script tells the native side when that happens, which then has the
// engine look again at what lies under the pointer.
inline constexpr std::string_view kPointerHandler = "vlPointer";

inline std::string tooltip_watch_script() {
  return R"JS((() => {
  let titled = null;
  const gone = (el) => !el.isConnected || !el.title || el.getClientRects().length === 0;
  addEventListener('pointerover', (e) => {
    titled = e.target instanceof Element ? e.target.closest('[title]') : null;
  }, true);
  addEventListener('pointerout', (e) => { if (!e.relatedTarget) titled = null; }, true);
  new MutationObserver(() => {
    if (titled && gone(titled)) {
      titled = null;
      window.webkit.messageHandlers.vlPointer.postMessage('');
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
})();
)JS";
}

}  // namespace vl::shell::gtk
