#include "vl/platform/linux/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace vl::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler. A grab installs ours for the
// length of its XSync and reads what it saw; the mutex keeps two grabs from sharing it.
std::mutex error_mu;
bool grab_refused = false;

int note_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) grab_refused = true;
  return 0;
}

KeySym keysym_for(std::uint8_t code) {
  if (code >= kCodeKeyA && code < kCodeKeyA + 26) return XK_a + (code - kCodeKeyA);
  if (code >= kCodeDigit0 && code < kCodeDigit0 + 10) return XK_0 + (code - kCodeDigit0);
  if (code == kCodeSpace) return XK_space;
  if (code >= kCodeF1 && code < kCodeF1 + 12) return XK_F1 + (code - kCodeF1);
  return NoSymbol;
}

unsigned x_modifiers(std::uint32_t mods) {
  unsigned m = 0;
  if (mods & kModControl) m |= ControlMask;
  if (mods & kModShift) m |= ShiftMask;
  if (mods & kModAlt) m |= Mod1Mask;
  return m;
}

// NumLock (Mod2) and CapsLock must not change what a chord is, so each chord is grabbed under
// every combination of the two.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kChordMask = ControlMask | ShiftMask | Mod1Mask;

}  // namespace

struct X11Shortcuts::Impl {
  Display* display = nullptr;
  Window root = 0;
  struct Grab {
    Chord chord;
    KeyCode keycode;
    unsigned modifiers;
  };
  std::map<std::uint32_t, Grab> grabs;  // by chord id
  Handler handler;
  guint watch = 0;  // the main loop's watch of the connection, when one is attached
  std::map<KeyCode, std::uint32_t> down;  // key -> the chord whose press was delivered, until released

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (unsigned extra : kIgnored) XUngrabKey(display, keycode, modifiers | extra, root);
  }
};

X11Shortcuts::X11Shortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Shortcuts::~X11Shortcuts() {
  if (impl_->watch) g_source_remove(impl_->watch);
  for (auto& [id, grab] : impl_->grabs) impl_->ungrab(grab.keycode, grab.modifiers);
  XCloseDisplay(impl_->display);
}

std::expected<std::unique_ptr<X11Shortcuts>, std::string> X11Shortcuts::open(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return std::unexpected(std::string("cannot open the X display"));
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  impl->root = DefaultRootWindow(d);
  // A held key then gives one press and one release instead of a stream of both.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);
  return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(impl)));
}

bool X11Shortcuts::register_chord(const Chord& chord) {
  if (impl_->grabs.contains(chord.id)) return true;
  KeySym sym = keysym_for(chord.code);
  if (sym == NoSymbol) return false;
  KeyCode keycode = XKeysymToKeycode(impl_->display, sym);
  if (keycode == 0) return false;
  unsigned modifiers = x_modifiers(chord.mods);

  bool refused = false;
  {
    std::lock_guard g(error_mu);
    XSync(impl_->display, False);
    grab_refused = false;
    auto* previous = XSetErrorHandler(note_error);
    for (unsigned extra : kIgnored) {
      XGrabKey(impl_->display, keycode, modifiers | extra, impl_->root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(impl_->display, False);
    refused = grab_refused;
    XSetErrorHandler(previous);
  }
  if (refused) {
    // Some of the variants may have been granted; give those back.
    impl_->ungrab(keycode, modifiers);
    XSync(impl_->display, False);
    return false;
  }
  impl_->grabs[chord.id] = {chord, keycode, modifiers};
  return true;
}

void X11Shortcuts::unregister_chord(const Chord& chord) {
  auto it = impl_->grabs.find(chord.id);
  if (it == impl_->grabs.end()) return;
  impl_->ungrab(it->second.keycode, it->second.modifiers);
  XSync(impl_->display, False);
  impl_->down.erase(it->second.keycode);
  impl_->grabs.erase(it);
}

bool X11Shortcuts::is_registered(const Chord& chord) const { return impl_->grabs.contains(chord.id); }

void X11Shortcuts::set_handler(Handler handler) { impl_->handler = std::move(handler); }

int X11Shortcuts::connection_fd() const { return ConnectionNumber(impl_->display); }

void X11Shortcuts::watch_main_loop() {
  if (impl_->watch) return;
  impl_->watch = g_unix_fd_add(
      connection_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<X11Shortcuts*>(self)->dispatch();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void X11Shortcuts::dispatch() {
  while (XPending(impl_->display) > 0) {
    XEvent event;
    XNextEvent(impl_->display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const XKeyEvent& key = event.xkey;
    // The handler may register or unregister chords, so it runs after the lookup is done.
    std::optional<Chord> hit;
    bool pressed = event.type == KeyPress;
    if (pressed) {
      for (auto& [id, grab] : impl_->grabs) {
        if (grab.keycode != key.keycode || (key.state & kChordMask) != grab.modifiers) continue;
        impl_->down[key.keycode] = id;
        hit = grab.chord;
        break;
      }
    } else if (auto held = impl_->down.find(key.keycode); held != impl_->down.end()) {
      // A release is matched by its key alone: the modifiers may already be up.
      if (auto grab = impl_->grabs.find(held->second); grab != impl_->grabs.end()) hit = grab->second.chord;
      impl_->down.erase(held);
    }
    if (hit && impl_->handler) impl_->handler(*hit, pressed);
  }
}

std::unique_ptr<GlobalShortcuts> open_linux_shortcuts() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if ((session && std::string_view(session) == "wayland") || std::getenv("WAYLAND_DISPLAY")) {
    return std::make_unique<UnavailableShortcuts>();
  }
  auto x11 = X11Shortcuts::open();
  if (!x11) return std::make_unique<UnavailableShortcuts>();
  (*x11)->watch_main_loop();
  return std::move(*x11);
}

}  // namespace vl::platform
