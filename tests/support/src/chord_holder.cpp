// Another program holding a key chord, for tests of the lecture keys: a plain X client that grabs
// the chord on the root window of $DISPLAY (under Caps Lock and Num Lock too, as desktop programs
// grab), says "holding" on its standard output once the server accepted the grab, and keeps it
// until it is ended (SIGTERM). A grab the server refuses ends it with status 1 and "refused".
//
//   vl_chord_holder <chord>     the chord as the program writes it: "Mod+Alt+KeyJ", "Alt+F4"
//                               ("Mod" is the Control key)

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool refused = false;

int note_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) refused = true;
  return 0;
}

struct Chord {
  unsigned modifiers = 0;
  KeySym key = NoSymbol;
};

std::optional<KeySym> key_of(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return XK_a + static_cast<KeySym>(name[3] - 'A');
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return XK_0 + static_cast<KeySym>(name[5] - '0');
  }
  if (name == "Space") return XK_space;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    const int n = std::stoi(std::string(name.substr(1)));
    if (n >= 1 && n <= 12) return XK_F1 + static_cast<KeySym>(n - 1);
  }
  return std::nullopt;
}

std::optional<Chord> parse(std::string_view text) {
  Chord chord;
  while (true) {
    const auto plus = text.find('+');
    const auto part = text.substr(0, plus);
    if (plus == std::string_view::npos) {
      auto key = key_of(part);
      if (!key) return std::nullopt;
      chord.key = *key;
      return chord;
    }
    if (part == "Mod") chord.modifiers |= ControlMask;
    else if (part == "Shift") chord.modifiers |= ShiftMask;
    else if (part == "Alt") chord.modifiers |= Mod1Mask;
    else return std::nullopt;
    text.remove_prefix(plus + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto chord = argc == 2 ? parse(argv[1]) : std::nullopt;
  if (!chord) {
    std::fprintf(stderr, "usage: vl_chord_holder <chord>, as Mod+Alt+KeyJ\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vl_chord_holder: no X display\n");
    return 2;
  }
  XSetErrorHandler(note_error);
  const KeyCode code = XKeysymToKeycode(display, chord->key);
  const Window root = DefaultRootWindow(display);
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                         static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(display, code, chord->modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  std::puts(refused ? "refused" : "holding");
  std::fflush(stdout);
  if (refused) {
    XCloseDisplay(display);
    return 1;
  }
  // Holds the grab until ended; the server lets go of it with the connection.
  while (true) pause();
}
