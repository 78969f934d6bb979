/*
 * Registers global hot keys and reports their presses on one dedicated thread, because Windows
 * ties a hot key to the thread that registered it. Registering and unregistering post their work
 * to that thread and block until it has run. A press arrives in the same message loop, is matched
 * to its chord and passed to the handler. The held chords and the handler are shared between
 * threads under one mutex.
 */
#include "vl/platform/windows/win32_shortcuts.hpp"

#include <windows.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "vl/support/thread.hpp"

namespace vl::platform {

unsigned virtual_key_of(std::uint8_t code) {
  // Virtual keys of letters and digits equal their ASCII codes, so the offset carries over:
  // kCodeKeyA + 2 gives 'C', and likewise kCodeF1 + 4 gives VK_F5.
  if (code >= kCodeKeyA && code < kCodeKeyA + 26) return 'A' + (code - kCodeKeyA);
  if (code >= kCodeDigit0 && code < kCodeDigit0 + 10) return '0' + (code - kCodeDigit0);
  if (code == kCodeSpace) return VK_SPACE;
  if (code >= kCodeF1 && code < kCodeF1 + 12) return VK_F1 + (code - kCodeF1);
  return 0;
}

unsigned hotkey_modifiers_of(std::uint32_t mods) {
  unsigned out = 0;
  if (mods & kModAlt) out |= MOD_ALT;
  if (mods & kModControl) out |= MOD_CONTROL;
  if (mods & kModShift) out |= MOD_SHIFT;
  return out;
}

namespace {

// A call from the owner's thread, run on the hot-key thread.
constexpr UINT kRun = WM_APP + 1;
// Hot-key ids of an application lie below 0xC000; ours count up from 1.
constexpr int kFirstId = 1;

}  // namespace

struct Win32Shortcuts::Impl {
  std::thread thread;
  DWORD thread_id = 0;

  mutable std::mutex mu;
  Handler handler;
  std::map<std::uint32_t, std::pair<int, Chord>> held;  // chord id -> (hot-key id, chord)
  int next_id = kFirstId;

  // Runs `work` on the hot-key thread and waits for it; false when the thread is gone.
  bool run(const std::function<void()>& work) {
    // The message carries only the address of this local task, so the function must not return
    // before the task has run. Calling it on the hot-key thread, for instance from the handler,
    // would block the very loop that has to run it.
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    if (!PostThreadMessageW(thread_id, kRun, 0, reinterpret_cast<LPARAM>(&task))) return false;
    done.wait();
    return true;
  }

  void loop(std::promise<DWORD>& ready) {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
    ready.set_value(GetCurrentThreadId());
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == kRun) {
        (*reinterpret_cast<std::packaged_task<void()>*>(msg.lParam))();
      } else if (msg.message == WM_HOTKEY) {
        pressed(static_cast<int>(msg.wParam));
      }
    }
    // Ending: every hot key still held goes back to the system.
    std::lock_guard g(mu);
    for (auto& [id, entry] : held) UnregisterHotKey(nullptr, entry.first);
    held.clear();
  }

  void pressed(int hotkey) {
    Handler h;
    Chord chord;
    {
      std::lock_guard g(mu);
      bool found = false;
      for (auto& [id, entry] : held) {
        if (entry.first == hotkey) {
          chord = entry.second;
          found = true;
        }
      }
      // A press still queued when its chord was unregistered finds no entry and is dropped.
      if (!found || !handler) return;
      h = handler;
    }
    // Called on a copy and without the lock, so the handler may itself call is_registered or
    // set_handler.
    h(chord, true);
  }
};

Win32Shortcuts::Win32Shortcuts() : impl_(std::make_unique<Impl>()) {
  std::promise<DWORD> ready;
  auto id = ready.get_future();
  Impl* raw = impl_.get();
  impl_->thread = spawn_named("vl-hotkeys", [raw, &ready] { raw->loop(ready); });
  // Waits until the thread has its message queue, since a message posted earlier would be lost. It
  // also keeps `ready`, which the thread uses by reference, alive until the id is set.
  impl_->thread_id = id.get();
}

Win32Shortcuts::~Win32Shortcuts() {
  // The loop gives back the remaining hot keys itself as it ends, because only the thread that
  // registered them can.
  PostThreadMessageW(impl_->thread_id, WM_QUIT, 0, 0);
  impl_->thread.join();
}

bool Win32Shortcuts::register_chord(const Chord& chord) {
  const unsigned vk = virtual_key_of(chord.code);
  if (!vk) return false;
  bool taken = false;
  impl_->run([&] {
    std::lock_guard g(impl_->mu);
    // A chord already held answers true and keeps its hot key; no second one is registered.
    if (impl_->held.contains(chord.id)) {
      taken = true;
      return;
    }
    const int id = impl_->next_id;
    if (!RegisterHotKey(nullptr, id, hotkey_modifiers_of(chord.mods) | MOD_NOREPEAT, vk)) return;
    // After 0xBFFF the count starts again at 1, as 0xBFFF + 1 is no longer below 0xC000. A refused
    // registration does not use up an id.
    impl_->next_id = id + 1 < 0xC000 ? id + 1 : kFirstId;
    impl_->held.emplace(chord.id, std::make_pair(id, chord));
    taken = true;
  });
  return taken;
}

void Win32Shortcuts::unregister_chord(const Chord& chord) {
  impl_->run([&] {
    std::lock_guard g(impl_->mu);
    auto it = impl_->held.find(chord.id);
    if (it == impl_->held.end()) return;
    UnregisterHotKey(nullptr, it->second.first);
    impl_->held.erase(it);
  });
}

bool Win32Shortcuts::is_registered(const Chord& chord) const {
  std::lock_guard g(impl_->mu);
  return impl_->held.contains(chord.id);
}

void Win32Shortcuts::set_handler(Handler handler) {
  std::lock_guard g(impl_->mu);
  impl_->handler = std::move(handler);
}

}  // namespace vl::platform
