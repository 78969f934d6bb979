#include "vl/e2e/driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "page_script.hpp"
#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

// POSIX leaves it to the program to declare environ; spawn_in copies it into each child's
// environment.
extern char** environ;

namespace vl::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pause between two looks at a page, a journal or a log. Loops that need a finer grain, such
// as reap and wait_keys, sleep for less.
constexpr Millis kPoll = 100ms;

// With VL_E2E_TRACE set, each step of the driver goes to the standard error with the time since
// the test began.
void trace(std::string_view what) {
  // Read once, at the first call: setting the variable later in the process has no effect.
  static const bool on = std::getenv("VL_E2E_TRACE") != nullptr;
  // Time zero is the first call of trace, whether or not tracing is on, since this line is reached
  // before the test of `on`.
  static const auto began = Clock::now();
  if (!on) return;
  const auto ms = std::chrono::duration_cast<Millis>(Clock::now() - began).count();
  // A string_view need not end in a null character, so its length is passed as the precision.
  std::fprintf(stderr, "[e2e %6lld ms] %.*s\n", static_cast<long long>(ms), static_cast<int>(what.size()), what.data());
}

// A file that cannot be opened reads as empty text, so pollers may call this before a child has
// created its log or journal.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts argv[0] (looked up in PATH) in `dir`, in a process group of its own, with `env` before the
// test's own environment, its output appended to `log`.
pid_t spawn_in(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir,
               const fs::path& log) {
  // Entries of `env` come first because getenv in glibc returns the first match: a DISPLAY given
  // here hides the one inherited from the test.
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers refer into the strings of `envs`, so they are taken after the last insertion;
  // growing the vector would move the strings.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so the standard error becomes a copy of the log
  // opened just above as descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which is what lets
  // end_group signal `-pid` and reach the child's own children.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number rather than -1, so a failure is turned into the -1 that
  // callers test for with `<= 0`.
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to `limit` for `pid` to end; its wait status.
std::optional<int> reap(pid_t pid, Millis limit) {
  // A limit of zero makes one look without waiting, which is how running asks whether the program
  // has ended.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // This takes the status from the kernel for good: a later waitpid for the same pid fails.
    // Callers that need the status must keep it.
    if (got == pid) return status;
    // An empty result means either that the process still runs at the deadline or that waitpid has
    // no such child, for instance because it was reaped before.
    if (got < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Ends the process group of `pid` (SIGTERM, then SIGKILL after `grace`) and reaps `pid`.
void end_group(pid_t pid, Millis grace = 10s) {
  // Negating a pid of 0 would signal the test's own process group, and negating -1 would signal
  // process 1, so a child that did not start is passed over here.
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  // The wait is for the group's leader; the harder signal follows when the leader outlasts
  // `grace`.
  if (!reap(pid, grace)) {
    ::kill(-pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is mainly there to collect the ended process and
    // leave no zombie.
    reap(pid, 10s);
  }
}

// mkdtemp writes the chosen name over the six X's, so the template is a local array and not a
// literal. The folder is open to its owner alone; an empty path reports failure.
fs::path make_folder() {
  char tmpl[] = "/tmp/vl-e2e.XXXXXX";
  if (!::mkdtemp(tmpl)) return {};
  return tmpl;
}

// Quotes and escapes text as a JSON string, which can stand as a literal in a script. spec_json
// adds no quotes of its own around the result.
std::string js_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// Names a target in traces and errors, for example `button "Save"` for a Role and `text "Welcome"`
// for a Text.
std::string describe(const Target& target) {
  if (const auto* r = std::get_if<Role>(&target)) return r->role + " \"" + r->name + "\"";
  return "text \"" + std::get<Text>(target).text + "\"";
}

// Writes the argument of the page's finder. A Role of "button" and "Save" with exact set, and
// scroll on, gives {"scroll":true,"kind":"role","role":"button","name":"Save","exact":true}.
std::string spec_json(const Target& target, bool scroll) {
  std::string out = "{\"scroll\":";
  out += scroll ? "true" : "false";
  if (const auto* r = std::get_if<Role>(&target)) {
    out += ",\"kind\":\"role\",\"role\":" + js_string(r->role) + ",\"name\":" + js_string(r->name) +
           ",\"exact\":" + (r->exact ? "true" : "false");
  } else {
    out += ",\"kind\":\"text\",\"text\":" + js_string(std::get<Text>(target).text);
  }
  return out + "}";
}

// What the page's finder answered.
struct Found {
  // The count decides whether the target is there at all; the other fields about it are of use
  // when this is above zero.
  std::size_t count = 0;
  // The point to press, relative to the window; screen_point turns it into a place on the screen.
  double x = 0;
  double y = 0;
  bool enabled = false;
  // False when something else would take a press at that point; `covering` then names it for the
  // error text.
  bool hit = false;
  std::string covering;
  bool focused = false;
  // Empty when the page gave no string for it, which differs from a field holding empty text: fill
  // tries again for the second and not for the first.
  std::optional<std::string> value;
  // What the window shows, kept for the error text of a wait that runs out.
  std::string screen;
};

// Anything but an object has no members, so a lookup in an answer of an unexpected shape ends in
// nullopt instead of a wrong access. With a repeated key the first one counts.
std::optional<json::Value> member(json::Value object, std::string_view key) {
  if (object.kind() != json::Kind::object) return std::nullopt;
  for (const auto& m : object.members()) {
    if (m.key == key) return m.value;
  }
  return std::nullopt;
}

// A missing member and one of another kind both become empty text, so callers cannot tell these
// from a string that is empty.
std::string text_of(std::optional<json::Value> v) {
  return v && v->kind() == json::Kind::string ? std::string(v->as_string()) : std::string();
}

// The JSON reader keeps unsigned, signed and other numbers as separate kinds, so a coordinate may
// arrive as any of the three and all are widened to double. What is not a number counts as 0.
double number_of(std::optional<json::Value> v) {
  if (!v) return 0;
  switch (v->kind()) {
    case json::Kind::uint: return static_cast<double>(v->as_uint());
    case json::Kind::sint: return static_cast<double>(v->as_sint());
    case json::Kind::number: return v->as_number();
    default: return 0;
  }
}

bool bool_of(std::optional<json::Value> v) { return v && v->kind() == json::Kind::boolean && v->as_bool(); }

// Turns the finder's JSON into a Found. Members that are absent keep their defaults, so an answer
// with a count of 0 needs no rectangle; text that is not JSON becomes an error that quotes it.
Result<Found> read_found(const std::string& text) {
  auto doc = json::read(text);
  if (!doc) return std::unexpected("the page's finder answered " + text);
  const json::Value root = doc->root();
  Found f;
  f.count = static_cast<std::size_t>(number_of(member(root, "count")));
  if (auto rect = member(root, "rect"); rect && rect->kind() == json::Kind::object) {
    f.x = number_of(member(*rect, "x"));
    f.y = number_of(member(*rect, "y"));
  }
  f.enabled = bool_of(member(root, "enabled"));
  f.hit = bool_of(member(root, "hit"));
  f.covering = text_of(member(root, "covering"));
  f.focused = bool_of(member(root, "focused"));
  if (auto value = member(root, "value"); value && value->kind() == json::Kind::string) f.value = std::string(value->as_string());
  f.screen = text_of(member(root, "screen"));
  return f;
}

// One connection to the X server of the desktop, for the pointer and the keyboard.
class Input {
 public:
  // XOpenDisplay gives null when the server cannot be reached and nothing is thrown here, so the
  // owner must test display() before it calls click or key.
  explicit Input(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~Input() {
    if (display_) XCloseDisplay(display_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  Display* display() const { return display_; }

  // Moves to a point of the screen, then presses and releases the first button, with pauses so
  // that the program can react to the pointer's arrival before the press.
  void click(int x, int y) {
    // Screen -1 stands for the screen the pointer is on; x and y count from the root window's
    // corner.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    // Xlib queues requests. Without this round trip the move could still be in the buffer during
    // the sleep and reach the server together with the press.
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // Presses `keysym` with the modifiers held; a key sym without a key gets a spare key code.
  Result<> key(KeySym keysym, const std::vector<KeySym>& modifiers) {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    // A character that the layout lacks, such as an accented letter on a US keyboard, gets a key
    // of its own.
    if (code == 0) code = spare(keysym);
    if (code == 0) return std::unexpected("no key for key sym " + std::to_string(keysym));
    std::vector<KeyCode> held;
    for (KeySym m : modifiers) held.push_back(XKeysymToKeycode(display_, m));
    // True when the key gives this symbol with Shift only. For "A" on a key with "a" and "A",
    // level 0 differs and level 1 matches, so Shift is held too. A key set up by spare has the
    // symbol on both levels and needs none.
    if (XkbKeycodeToKeysym(display_, code, 0, 0) != keysym && XkbKeycodeToKeysym(display_, code, 0, 1) == keysym) {
      held.push_back(XKeysymToKeycode(display_, XK_Shift_L));
    }
    for (KeyCode m : held) XTestFakeKeyEvent(display_, m, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // Modifiers go up in the reverse of the order they went down, after the key itself, so the key
    // is released while they are still held.
    for (auto m = held.rbegin(); m != held.rend(); ++m) XTestFakeKeyEvent(display_, *m, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(10ms);
    return {};
  }

 private:
  // Maps `keysym` onto a key code that has no key syms (the last one free), as a typist's
  // compose key would give the character.
  KeyCode spare(KeySym keysym) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display_, &low, &high);
    // The table holds `per` symbols for each key code, starting with `low`. With low 8 and per 7,
    // the symbols of key code 10 are entries 14 to 20.
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per);
    KeyCode free = 0;
    for (int code = high; code >= low && map; --code) {
      bool empty = true;
      // A key code is free when every one of its entries is NoSymbol.
      for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
      if (empty) {
        free = static_cast<KeyCode>(code);
        break;
      }
    }
    if (map) XFree(map);
    // Zero is not a valid key code, so key can take it as "no key left" and report an error.
    if (free == 0) return 0;
    // The symbol goes on both the plain and the shifted level, so it comes out alike in either
    // state and key adds no Shift for it.
    KeySym syms[2] = {keysym, keysym};
    // The mapping belongs to the server, not to this connection: it stays after this Input is gone
    // and uses up one free key code.
    XChangeKeyboardMapping(display_, free, 2, syms, 1);
    XSync(display_, False);
    std::this_thread::sleep_for(100ms);  // the clients take the new mapping
    return free;
  }

  // Null when the connection failed; otherwise owned here and closed by the destructor, which is
  // why copying is forbidden.
  Display* display_ = nullptr;
};

}  // namespace

// ---- StandIn ----

StandIn::~StandIn() { end_group(pid_); }

namespace {

// Reads the journal as one JSON document per line and skips lines that do not parse. The text is
// put in the caller's string because the documents are read from views into it, so that string
// must outlive them.
std::vector<json::Document> journal_entries(const fs::path& journal, std::string& text) {
  text = read_file(journal);
  std::vector<json::Document> out;
  std::istringstream lines(text);
  std::size_t at = 0;
  for (std::string line; std::getline(lines, line);) {
    // A line still being written has no line end yet and is read next time.
    const std::size_t end = at + line.size();
    at = end + 1;
    // For the text `{}` plus a line end plus `{`, the first line ends at index 2, where the line
    // end stands, and is read. The second ends at 4, the size of the text, so the loop stops
    // before the half-written line.
    if (end >= text.size() || text[end] != '\n') break;
    auto doc = json::read(std::string_view(text).substr(end - line.size(), line.size()));
    if (doc) out.push_back(std::move(*doc));
  }
  return out;
}

}  // namespace

// Reads the whole journal afresh at each call and keeps its order. As the service appends to it, a
// mail keeps its index from one call to the next, which wait_for_mail relies on.
std::vector<Mail> StandIn::outbox() const {
  std::string text;
  std::vector<Mail> out;
  for (const auto& doc : journal_entries(journal_, text)) {
    if (auto mail = member(doc.root(), "mail")) {
      out.push_back({text_of(member(*mail, "email")), text_of(member(*mail, "code")), text_of(member(*mail, "link"))});
    }
  }
  return out;
}

// Works as outbox does, for the journal's "request" entries; a journal line with neither member
// adds nothing to either list.
std::vector<StandInRequest> StandIn::requests() const {
  std::string text;
  std::vector<StandInRequest> out;
  for (const auto& doc : journal_entries(journal_, text)) {
    if (auto request = member(doc.root(), "request")) {
      out.push_back({text_of(member(*request, "method")), text_of(member(*request, "target")),
                     text_of(member(*request, "body"))});
    }
  }
  return out;
}

// `after` is the number of mails to pass over. A test that takes outbox().size() before its
// action, say 2, has the search begin at index 2 and cannot be answered by an earlier mail to the
// same address.
Result<Mail> StandIn::wait_for_mail(std::string_view email, std::size_t after, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto mails = outbox();
    for (std::size_t i = after; i < mails.size(); ++i) {
      if (mails[i].email == email) return mails[i];
    }
    // Tested after the look, so even a limit of zero examines the outbox once.
    if (Clock::now() >= deadline) return std::unexpected("no e-mail to " + std::string(email) + "; the stand-in printed:\n" + log());
    std::this_thread::sleep_for(kPoll);
  }
}

std::string StandIn::log() const { return read_file(log_); }

std::string StandIn::journal() const { return read_file(journal_); }

// ---- Desktop ----

namespace {

// The desktop's web browser is the stand-in browser (vl_stand_in_browser): an entry for it in the
// desktop's applications folder, made the default handler of http and https links in its
// configuration, which is where the program's link opener (GIO) looks. Without it, a link opened
// in a test would start whatever browser the machine has.
Result<> install_browser(const fs::path& folder) {
  // The path goes in double quotes, so that a space in it does not split it into two arguments.
  std::string exec = "\"";
  for (char c : std::string(VL_E2E_BROWSER)) {
    // Quoted as desktop entries quote an argument, then escaped as a key file's value.
    if (c == '"' || c == '`' || c == '$') exec += '\\';
    // Backslashes are unescaped twice, once as the key file's value and once as a quoted argument,
    // so one in the path is written as four: three here and the character itself below.
    if (c == '\\') exec += "\\\\\\";
    exec += c;
  }
  // GIO replaces %u with the link being opened, which becomes the browser's one argument.
  exec += "\" %u";
  fs::create_directories(folder / "data" / "applications");
  std::ofstream entry(folder / "data" / "applications" / "vl-stand-in-browser.desktop");
  entry << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << exec
        << "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  // GIO reads this list from XDG_CONFIG_HOME and the entry from XDG_DATA_HOME, which environment
  // points at these two folders. The config folder must already exist; start makes it before
  // calling here.
  std::ofstream defaults(folder / "config" / "mimeapps.list");
  defaults << "[Default Applications]\nx-scheme-handler/http=vl-stand-in-browser.desktop\n"
              "x-scheme-handler/https=vl-stand-in-browser.desktop\n";
  // Closing writes out what is still buffered, so a full disk shows in the stream's state. The
  // test below would miss it if it came before the close.
  entry.close();
  defaults.close();
  if (!entry || !defaults) return std::unexpected("cannot set up the desktop's browser in " + folder.string());
  return {};
}

}  // namespace

// Reads the log that environment names in VL_E2E_BROWSER_LOG, one step per line in the order
// taken. The list is empty as long as no link has been opened.
std::vector<std::string> Desktop::browser_steps() const {
  std::vector<std::string> out;
  std::istringstream lines(read_file(folder_ / "browser.log"));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Takes things down in the reverse of start: the service, then the X clients before their server,
// and the keyring before the bus it was made with. The folder goes last, as the processes keep
// their logs in it; VL_E2E_KEEP leaves it for a look afterwards. This also runs for a desktop that
// start gave up halfway.
Desktop::~Desktop() {
  stand_in_.reset();
  end_group(compositor_);
  end_group(openbox_);
  keyring_.reset();
  bus_.reset();
  xvfb_.reset();
  if (!folder_.empty() && !std::getenv("VL_E2E_KEEP")) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

// Brings the parts up one by one and waits for each to be usable before the next depends on it. An
// early return destroys `desk`, whose destructor stops what was already running.
Result<std::unique_ptr<Desktop>> Desktop::start(DesktopOptions options) {
  std::unique_ptr<Desktop> desk(new Desktop());
  desk->folder_ = make_folder();
  if (desk->folder_.empty()) return std::unexpected("no folder for the desktop");
  for (const char* sub : {"run", "data", "config", "cache", "home"}) fs::create_directories(desk->folder_ / sub);
  // This becomes XDG_RUNTIME_DIR, which the base directory specification requires to be accessible
  // to its owner alone.
  fs::permissions(desk->folder_ / "run", fs::perms::owner_all);

  if (auto browser = install_browser(desk->folder_); !browser) return std::unexpected(browser.error());

  auto x = shell::testing::Xvfb::start(options.width, options.height);
  if (!x) return std::unexpected(x.error());
  desk->display_ = x->display();
  desk->xvfb_ = std::make_unique<shell::testing::Xvfb>(std::move(*x));

  if (options.window_manager) {
    desk->openbox_ = spawn_in({"openbox", "--sm-disable"}, {"DISPLAY=" + desk->display_}, {},
                              desk->folder_ / "openbox.log");
    if (desk->openbox_ <= 0) return std::unexpected("openbox did not start");
    // Ready once it has put its check window on the root window.
    Input probe(desk->display_);
    if (!probe.display()) return std::unexpected("cannot open " + desk->display_);
    // False has the atom created when it does not exist yet, so the name can be looked up before
    // openbox has used it.
    const Atom check = XInternAtom(probe.display(), "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    for (const auto deadline = Clock::now() + 20s; !ready && Clock::now() < deadline;) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(probe.display(), DefaultRootWindow(probe.display()), check, 0, 1, False, AnyPropertyType,
                         &type, &format, &items, &left, &data);
      // While the property is absent the call succeeds with no items, so it is the item count that
      // tells, not the return value.
      ready = items > 0;
      if (data) XFree(data);
      if (!ready) std::this_thread::sleep_for(50ms);
    }
    if (!ready) return std::unexpected("openbox did not take the display");
    if (options.compositor) {
      desk->compositor_ = spawn_in({"xcompmgr"}, {"DISPLAY=" + desk->display_}, {}, desk->folder_ / "xcompmgr.log");
      if (desk->compositor_ <= 0) return std::unexpected("xcompmgr did not start");
      // Ready once it has redirected the screen's windows: it then owns the compositing manager's
      // selection.
      const Atom manager = XInternAtom(probe.display(), "_NET_WM_CM_S0", False);
      bool composited = false;
      for (const auto deadline = Clock::now() + 20s; !composited && Clock::now() < deadline;) {
        // A selection without an owner answers None; the last digit of the atom's name is the
        // screen number, 0 here.
        composited = XGetSelectionOwner(probe.display(), manager) != None;
        if (!composited) std::this_thread::sleep_for(50ms);
      }
      if (!composited) return std::unexpected("xcompmgr did not take the display");
    }
  } else if (options.compositor) {
    return std::unexpected("a compositor needs the window manager");
  }

  desk->bus_ = std::make_unique<testing::PrivateBus>();
  if (!desk->bus_->running()) return std::unexpected("the private message bus did not start");
  desk->keyring_ = std::make_unique<testing::Keyring>(*desk->bus_);
  if (!desk->keyring_->running()) return std::unexpected("the keyring did not start on the private bus");

  std::unique_ptr<StandIn> stand_in(new StandIn());
  stand_in->journal_ = desk->folder_ / "stand-in.journal";
  stand_in->log_ = desk->folder_ / "stand-in.log";
  std::ofstream(stand_in->journal_).flush();
  const fs::path web = VL_E2E_WEB_DIR;
  std::vector<std::string> stand_in_env = options.stand_in_environment;
  stand_in_env.push_back("VL_STAND_IN_JOURNAL=" + stand_in->journal_.string());
  // Run from the web folder because the script's path is relative to it. Its address is not known
  // in advance and is taken from what it prints.
  stand_in->pid_ = spawn_in({(web / "node_modules/.bin/vite-node").string(), "tests/support/standin/main.ts", "0"},
                            stand_in_env, web, stand_in->log_);
  if (stand_in->pid_ <= 0) return std::unexpected("the stand-in service did not start");
  const std::regex address("answer at (http://localhost:[0-9]+)");
  for (const auto deadline = Clock::now() + 90s; stand_in->origin_.empty();) {
    std::smatch m;
    // Kept in a named string because the match refers into it until the origin has been copied
    // out.
    const std::string printed = stand_in->log();
    if (std::regex_search(printed, m, address)) {
      stand_in->origin_ = m[1];
      break;
    }
    if (reap(stand_in->pid_, 0ms) || Clock::now() >= deadline) {
      stand_in->pid_ = -1;
      return std::unexpected("the stand-in service did not start:\n" + printed);
    }
    std::this_thread::sleep_for(kPoll);
  }
  // From here on environment can be used, since it reads the service's origin through this
  // pointer.
  desk->stand_in_ = std::move(stand_in);
  desk->extra_environment_ = std::move(options.environment);
  trace("desktop ready in " + desk->folder_.string());
  return desk;
}

// Pictures go to the folder named by VL_E2E_SHOTS when that is set and not empty. Otherwise they
// go into the desktop's own folder and are removed with it, unless VL_E2E_KEEP is set.
fs::path Desktop::shot_path(std::string_view name) const {
  const char* shots = std::getenv("VL_E2E_SHOTS");
  fs::path dir = shots && *shots ? fs::path(shots) : folder_ / "shots";
  fs::create_directories(dir);
  return dir / (std::string(name) + ".png");
}

fs::path Desktop::default_program() { return VL_E2E_PROGRAM; }

// Writes X's geometry notation. A negative number brings its own minus sign, so a plus is added
// for the others: 800 by 600 at x 10, y -5 gives "800x600+10-5".
std::string to_string(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + (r.x < 0 ? "" : "+") + std::to_string(r.x) +
         (r.y < 0 ? "" : "+") + std::to_string(r.y);
}

// Unpacks each 0xRRGGBB pixel into three bytes, so 0x112233 becomes 0x11, 0x22, 0x33, and has
// GdkPixbuf write them as PNG.
Result<> ScreenPicture::save(const fs::path& png) const {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (std::uint32_t p : pixels) rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
  // The pixbuf refers to `rgb` without copying it, so the vector must live until the unref below.
  // Rows are packed, hence a stride of exactly width * 3.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                           nullptr, nullptr);
  GError* error = nullptr;
  // The null after &error ends the list of PNG options, which is empty here.
  const bool ok = gdk_pixbuf_save(pb, png.c_str(), "png", &error, nullptr);
  g_object_unref(pb);
  if (ok) return {};
  std::string why = error ? error->message : "cannot write " + png.string();
  if (error) g_error_free(error);
  return std::unexpected(why);
}

// Gives the same 0xRRGGBB layout as Desktop::picture, so a stored picture can be compared pixel by
// pixel with the screen.
Result<ScreenPicture> ScreenPicture::load(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pb) {
    std::string why = error ? error->message : "cannot read " + png.string();
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  ScreenPicture out{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), {}};
  // A PNG with transparency has four channels and rows may be padded, so both steps are asked for
  // rather than assumed. The alpha channel is not looked at.
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* data = gdk_pixbuf_read_pixels(pb);
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const guchar* px = data + y * stride + x * channels;
      out.pixels.push_back(std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2]);
    }
  }
  g_object_unref(pb);
  return out;
}

// Copies the root window with everything shown on it. X leaves the pointer's image out, so where
// the pointer rests does not itself mark the picture.
Result<ScreenPicture> Desktop::picture() const {
  Input in(display_);
  if (!in.display()) return std::unexpected("cannot open " + display_);
  Display* d = in.display();
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return std::unexpected("the screen could not be read");
  // Xvfb's true colour at depth 24, copied row by row: XGetPixel, a call per pixel, took half a
  // second for the screen under ASan, too slow to tell when a window's painting reached it.
  if (image->bits_per_pixel != 32 || std::endian::native != std::endian::little || image->byte_order != LSBFirst ||
      image->red_mask != 0xff0000 || image->green_mask != 0xff00 || image->blue_mask != 0xff) {
    XDestroyImage(image);
    return std::unexpected(std::string("the screen's pixels are not 32-bit 0xRRGGBB"));
  }
  ScreenPicture out{width, height, {}};
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::uint32_t* to = out.pixels.data() + static_cast<std::size_t>(y) * width;
    // A row of the image may be longer than width * 4 bytes, so the source advances by
    // bytes_per_line while the target stays packed.
    std::memcpy(to, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, std::size_t(width) * 4);
    // At depth 24 the top byte carries no colour and its content is not defined. Clearing it makes
    // equal colours equal numbers, as load gives them.
    for (int x = 0; x < width; ++x) to[x] &= 0xffffff;
  }
  XDestroyImage(image);
  return out;
}

namespace {

// How many viewable top-level windows of the display have one of the window types `names`.
Result<int> windows_shown(const std::string& display, std::initializer_list<const char*> names) {
  Input in(display);
  if (!in.display()) return std::unexpected("cannot open " + display);
  Display* d = in.display();
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  std::vector<Atom> wanted;
  for (const char* name : names) wanted.push_back(XInternAtom(d, name, False));
  // XQueryTree lists the root's direct children. Menus and tooltips normally bypass the window
  // manager and stay there, while ordinary windows are moved into its frames.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::unexpected("no windows");
  int shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom got = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // Asks for at most 8 types per window; a window without the property gives no data and is
    // passed over.
    if (XGetWindowProperty(d, children[i], type, 0, 8, False, XA_ATOM, &got, &format, &items, &left, &data) == Success &&
        data) {
      // Xlib hands out 32-bit properties as an array of long, whatever the size of a long is, and
      // Atom is an unsigned long, so the data can be read as Atoms.
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < items; ++k) shown += std::find(wanted.begin(), wanted.end(), atoms[k]) != wanted.end() ? 1 : 0;
      XFree(data);
    }
  }
  if (children) XFree(children);
  return shown;
}

}  // namespace

Result<int> Desktop::tooltips_shown() const { return windows_shown(display_, {"_NET_WM_WINDOW_TYPE_TOOLTIP"}); }

// A context menu, a menu opened from a menu bar and the list of a combo box carry different window
// types, and all three count as menus here.
Result<int> Desktop::menus_shown() const {
  return windows_shown(display_, {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                  "_NET_WM_WINDOW_TYPE_COMBO"});
}

// The variables that tie a program to this desktop; spawn_in puts them before the inherited ones.
// They need the bus and the service, so a finished start comes first. GDK is held to X11 because
// the driver works with X window ids and XTest, even when the test itself runs in a Wayland
// session.
std::vector<std::string> Desktop::environment() const {
  std::vector<std::string> env = {"DISPLAY=" + display_,
          "GDK_BACKEND=x11",
          "LIBGL_ALWAYS_SOFTWARE=1",
          "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
          "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
          "XDG_DATA_HOME=" + (folder_ / "data").string(),
          "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
          "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
          "HOME=" + (folder_ / "home").string(),
          "VL_STAND_IN_ORIGIN=" + stand_in_->origin(),
          "VL_E2E_BROWSER_LOG=" + (folder_ / "browser.log").string(),
          "VL_E2E_STARTS=" + (folder_ / "starts.log").string()};
  // These come after the fixed ones, so to a lookup that takes the first match they add variables
  // and do not replace those above.
  env.insert(env.end(), extra_environment_.begin(), extra_environment_.end());
  return env;
}

// Starts the program and returns once its main page has finished loading. On failure the
// unique_ptr goes out of scope and Program's destructor ends what was started.
Result<std::unique_ptr<Program>> Desktop::launch(std::vector<std::string> args, Millis limit) {
  std::unique_ptr<Program> program(new Program());
  // The number keeps sockets and logs apart, as in control-1.sock and control-2.sock. The data and
  // config folders are shared, so a second launch finds what the first one stored.
  const int n = ++launches_;
  program->socket_ = folder_ / ("control-" + std::to_string(n) + ".sock");
  program->log_ = folder_ / ("program-" + std::to_string(n) + ".log");
  program->display_ = display_;
  std::vector<std::string> env = environment();
  env.push_back("VL_DRIVER_SOCKET=" + program->socket_.string());
  args.insert(args.begin(), (program_.empty() ? default_program() : program_).string());
  trace("launch");
  program->pid_ = spawn_in(args, env, folder_, program->log_);
  if (program->pid_ <= 0) return std::unexpected("the program did not start");
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (!program->running()) return std::unexpected("the program ended as it started:\n" + program->log());
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    // The socket's file appears when the program begins to listen, so until then there is nothing
    // to ask.
    if (left > 0ms && fs::exists(program->socket_)) {
      // A look ends with the limit, so a start is never passed by an answer that came after it.
      auto state = program->request("eval " + std::string(kMain), "document.readyState", std::min<Millis>(left, 30s));
      // Answers of eval are JSON, so the string carries its quotes. A failed request is no error
      // yet, since the page may still be on its way; the loop just looks again.
      if (state && *state == "\"complete\"" && Clock::now() < deadline) {
        trace("launched");
        return program;
      }
    }
    if (Clock::now() >= deadline) {
      return std::unexpected("the main page did not load in " + std::to_string(limit.count() / 1000) + " s:\n" + program->log());
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// ---- Program ----

Program::~Program() {
  // Once the status is known the pid has been reaped and the system may give it to another
  // process, so it must not be signalled any more.
  if (pid_ > 0 && !status_) end_group(pid_);
}

// Looking may reap the program, and the status can be had just once, so it is stored in status_;
// later calls answer from there.
bool Program::running() {
  if (status_) return false;
  if (auto ended = reap(pid_, 0ms)) status_ = *ended;
  return !status_;
}

std::string Program::log() const { return read_file(log_); }

// Opens a connection for one exchange: the command line, a line end and the body go out, then the
// sending side is shut to mark the end. The answer is read until the program closes, and its first
// line, "ok" or "error", decides between value and error.
Result<std::string> Program::request(std::string_view line, std::string_view body, Millis limit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, 108 bytes on Linux. The copy stops one short of its end and
  // the structure was zeroed, so a terminating null remains. A path like
  // /tmp/vl-e2e.XXXXXX/control-1.sock takes 33.
  socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::unexpected("the program's control socket does not answer");
  }
  std::string out = std::string(line) + "\n" + std::string(body);
  for (std::size_t sent = 0; sent < out.size();) {
    // send may take a part of the data, hence the loop. MSG_NOSIGNAL turns writing to a program
    // that has gone into an error; the default SIGPIPE would end the test.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string in;
  char buffer[65536];
  pollfd p{fd, POLLIN, 0};
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // The wait shrinks with what is left, so an answer arriving in pieces cannot stretch the whole
    // beyond `limit`.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The mark is cut off: "ok", a line end and "42" gives "42".
  if (in.starts_with("ok\n")) return in.substr(3);
  if (in.starts_with("error\n")) return std::unexpected(in.substr(6));
  return std::unexpected("no answer to " + std::string(line));
}

// Runs the script in the named window's page. The value comes back as JSON text, so callers parse
// it or compare it with its quotes on.
Result<std::string> Program::eval(std::string_view window, std::string_view script) {
  return request("eval " + std::string(window), script);
}

Result<std::string> Program::text(std::string_view window) {
  // A page that is still being parsed may have no body yet and then reads as empty text rather
  // than failing.
  auto value = eval(window, "document.body ? document.body.innerText : ''");
  if (!value) return value;
  auto doc = json::read(*value);
  if (!doc || doc->root().kind() != json::Kind::string) return std::unexpected("the page's text is " + *value);
  return std::string(doc->root().as_string());
}

Result<std::vector<std::string>> Program::labels_had(std::string_view window) {
  // undefined has no JSON form, so a page without the list answers null, which the kind check
  // below turns into the error.
  auto value = eval(window, "window.__vlLabelsHad ?? null");
  if (!value) return std::unexpected(value.error());
  auto doc = json::read(*value);
  if (!doc || doc->root().kind() != json::Kind::array) {
    return std::unexpected("the page keeps no labels (VL_E2E_LABELS=1 in the desktop's environment?): " + *value);
  }
  std::vector<std::string> out;
  for (const auto& label : doc->root().elements()) {
    if (label.kind() == json::Kind::string) out.emplace_back(label.as_string());
  }
  return out;
}

namespace {

Result<Found> find(Program& program, std::string_view window, const Target& target, bool scroll) {
  // kFind is the source of a function; putting it in parentheses and adding the target's JSON as
  // argument makes a single expression that calls it.
  auto answered = program.eval(window, "(" + std::string(kFind) + ")(" + spec_json(target, scroll) + ")");
  if (!answered) return std::unexpected(answered.error());
  return read_found(*answered);
}

}  // namespace

// Waits until the page has the target, which says nothing about its being enabled, uncovered or
// scrolled into view; locate checks those. The finder is told not to scroll, so waiting leaves the
// page where it is.
Result<> Program::wait_for(std::string_view window, const Target& target, Millis limit) {
  trace("wait for " + describe(target));
  const auto deadline = Clock::now() + limit;
  std::string last;
  for (;;) {
    auto found = find(*this, window, target, false);
    if (found && found->count > 0) return {};
    last = found ? found->screen : found.error();
    // Checked at each turn, so a crash is reported at once with the program's log instead of after
    // the whole limit.
    if (!running()) return std::unexpected("the program ended while waiting for " + describe(target) + ":\n" + log());
    if (Clock::now() >= deadline) {
      // Whether the window is on the screen is added to the error, since a missing text and a
      // hidden window call for different searches.
      auto where = request("where " + std::string(window));
      const std::string state = !where ? where.error() : where->ends_with(" 1") ? "shown" : "not shown";
      return std::unexpected("no " + describe(target) + " in the " + std::string(window) + " window (" + state +
                             "), which shows: " + last);
    }
    std::this_thread::sleep_for(kPoll);
  }
}

Result<> Program::wait_gone(std::string_view window, const Target& target, Millis limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto found = find(*this, window, target, false);
    // An answer with a count of 0 is needed: a look that failed proves nothing about the target
    // and is repeated.
    if (found && found->count == 0) return {};
    if (Clock::now() >= deadline) {
      return std::unexpected(describe(target) + " is still in the " + std::string(window) + " window" +
                             (found ? ", which shows: " + found->screen : ": " + found.error()));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

Result<> Program::wait_shown(std::string_view window, bool shown, Millis limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto where = request("where " + std::string(window));
    // The answer is the X window id, a space and 1 or 0. Matching the space too keeps the last
    // digit of the id from being taken for the flag.
    if (where && where->ends_with(shown ? " 1" : " 0")) return {};
    // A window that was never made, or is gone, is not shown.
    if (!where && !shown && where.error() == "no window " + std::string(window)) return {};
    if (Clock::now() >= deadline) {
      return std::unexpected("the " + std::string(window) + " window is " + (shown ? "not shown" : "still shown") +
                             (where ? "" : ": " + where.error()));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

// The X window of a window of the program, when it is on the screen.
Result<Window> viewable_window(Display* d, std::string_view window, const Result<std::string>& where) {
  if (!where) return std::unexpected(where.error());
  // stoull stops at the space, so "62914571 1" gives 62914571.
  const Window xid = static_cast<Window>(std::stoull(*where));
  XWindowAttributes attributes{};
  // IsViewable means that the window and all its ancestors are mapped, so a window inside a hidden
  // frame counts as not on the screen.
  if (!XGetWindowAttributes(d, xid, &attributes) || attributes.map_state != IsViewable) {
    return std::unexpected("the " + std::string(window) + " window is not on the screen");
  }
  return xid;
}

}  // namespace

// Gives the window's own area on the screen, without the frame the window manager draws around it.
Result<Rect> Program::rect(std::string_view window) {
  Input in(display_);
  if (!in.display()) return std::unexpected("cannot open " + display_);
  auto xid = viewable_window(in.display(), window, request("where " + std::string(window)));
  if (!xid) return std::unexpected(xid.error());
  XWindowAttributes attributes{};
  XGetWindowAttributes(in.display(), *xid, &attributes);
  int left = 0, top = 0;
  Window child = 0;
  // After the window manager has put the window in a frame, its x and y attributes count from that
  // frame, so its corner is translated to the root window instead.
  XTranslateCoordinates(in.display(), *xid, DefaultRootWindow(in.display()), 0, 0, &left, &top, &child);
  return Rect{left, top, attributes.width, attributes.height};
}

// The pointer belongs to the server and stays where it is put after this connection closes, so
// what hovering brings up can be looked at afterwards.
Result<> Program::point_at(int x, int y) {
  Input in(display_);
  if (!in.display()) return std::unexpected("cannot open " + display_);
  XTestFakeMotionEvent(in.display(), -1, x, y, CurrentTime);
  XSync(in.display(), False);
  return {};
}

Result<> Program::drag_title(std::string_view window, int dx, int dy) {
  auto at = rect(window);
  if (!at) return std::unexpected(at.error());
  Input in(display_);
  if (!in.display()) return std::unexpected("cannot open " + display_);
  Display* d = in.display();
  auto xid = viewable_window(d, window, request("where " + std::string(window)));
  if (!xid) return std::unexpected(xid.error());
  // The title bar is the top of the frame the window manager drew around the window.
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  Atom got = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  long top = 0;
  if (XGetWindowProperty(d, *xid, extents, 0, 4, False, XA_CARDINAL, &got, &format, &items, &left, &data) == Success &&
      data) {
    // The four extents are left, right, top and bottom, so index 2 is the height of the title bar.
    // As with other 32-bit properties, Xlib delivers them as longs.
    if (items == 4) top = reinterpret_cast<const long*>(data)[2];
    XFree(data);
  }
  if (top <= 0) return std::unexpected("the " + std::string(window) + " window has no title bar");
  // Aims at the middle of the bar: with the window's area starting at y 130 and a top extent of
  // 24, the press lands at y 118.
  const int x = at->x + at->width / 2, y = at->y - static_cast<int>(top) / 2;
  trace("drag the title of " + std::string(window));
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  // Moves in ten steps, since a single jump is not what a window manager sees when a person drags.
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(30ms);
    // Multiplying before dividing makes the last step land exactly: for dx 25 the third step is at
    // 7 and the tenth at 25.
    XTestFakeMotionEvent(d, -1, x + dx * step / 10, y + dy * step / 10, CurrentTime);
    XSync(d, False);
  }
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return {};
}

// Turns a point of a window into a point of the screen, and refuses one where a click would not
// reach the window. x and y are taken as window pixels, with no scaling.
Result<std::pair<int, int>> Program::screen_point(std::string_view window, int x, int y) {
  auto where = request("where " + std::string(window));
  if (!where) return std::unexpected(where.error());
  const Window xid = static_cast<Window>(std::stoull(*where));
  Input in(display_);
  if (!in.display()) return std::unexpected("cannot open " + display_);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(in.display(), xid, &attributes) || attributes.map_state != IsViewable) {
    return std::unexpected("the " + std::string(window) + " window is not on the screen");
  }
  // A shaped window (the island) takes a click only within its input shape; a window without a
  // shape of its own answers one rectangle, itself.
  int events = 0, errors = 0;
  if (XShapeQueryExtension(in.display(), &events, &errors)) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(in.display(), xid, ShapeInput, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count && !inside; ++i) {
      // A rectangle at x 0 with width 10 covers 0 to 9, so the far edges are excluded. With no
      // rectangles at all, as in a window that lets clicks pass through, no point is inside.
      inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
    }
    if (rects) XFree(rects);
    if (!inside) return std::unexpected("it lies outside the shape of the " + std::string(window) + " window");
  }
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(in.display(), xid, DefaultRootWindow(in.display()), x, y, &left, &top, &child);
  return std::pair{left, top};
}

// Presses where locate found the target, once it is enabled, uncovered and at rest. Success means
// that the events were sent; what the page does with them is for the caller to wait for.
Result<> Program::click(std::string_view window, const Target& target, Millis limit) {
  auto point = locate(window, target, limit);
  if (!point) return std::unexpected(point.error());
  Input x(display_);
  if (!x.display()) return std::unexpected("cannot open " + display_);
  trace("click " + describe(target));
  x.click(point->first, point->second);
  return {};
}

// Goes through the same checks as click, so a disabled or covered target is refused here too.
Result<> Program::hover(std::string_view window, const Target& target, Millis limit) {
  auto point = locate(window, target, limit);
  if (!point) return std::unexpected(point.error());
  trace("hover " + describe(target));
  return point_at(point->first, point->second);
}

// Looks until the target passes every check in turn, and keeps the latest obstacle in `why` for
// the error. The finder may scroll here, as the point must be in view to be pressed.
Result<std::pair<int, int>> Program::locate(std::string_view window, const Target& target, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string why;
  // The point of an earlier look. A target has to be at the same place in two looks: seen at y 40,
  // then 48, then 48 again, it is accepted at the third.
  std::optional<std::pair<double, double>> before;
  for (;;) {
    auto found = find(*this, window, target, true);
    if (!found) {
      why = found.error();
    } else if (found->count == 0) {
      why = "it is not there; the window shows: " + found->screen;
      // A target that went away has to hold still again when it returns.
      before.reset();
    } else if (!found->enabled) {
      why = "it is disabled";
    } else if (!found->hit) {
      why = "it is covered by " + found->covering;
    } else if (!before || before->first != found->x || before->second != found->y) {
      // Still moving (a transition): look again.
      why = "it kept moving";
      before = std::pair{found->x, found->y};
    } else if (auto point = screen_point(window, static_cast<int>(found->x), static_cast<int>(found->y)); !point) {
      why = point.error();
    } else {
      return point;
    }
    if (!running()) return std::unexpected("the program ended before " + describe(target) + " could be clicked:\n" + log());
    if (Clock::now() >= deadline) return std::unexpected("cannot reach " + describe(target) + ": " + why);
    std::this_thread::sleep_for(kPoll);
  }
}

namespace {

// The code points of UTF-8 text (malformed bytes are taken as Latin-1).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length. "é" is C3 A9: C3 >> 5 is 6, so two bytes, and its
    // low five bits, 3, shifted by six and joined with 0x29 give 0xE9.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

// The page counts the keys it has seen released (modifiers aside), from the first time asked.
constexpr std::string_view kKeysSeen =
    "(() => { if (window.__vlKeysSeen === undefined) { window.__vlKeysSeen = 0; addEventListener('keyup', (e) => {"
    " if (!['Shift', 'Control', 'Alt', 'Meta', 'AltGraph'].includes(e.key)) window.__vlKeysSeen++; }, true); }"
    " return window.__vlKeysSeen; })()";

// The first call in a page installs the counter and answers 0, so it must come before the keys are
// sent; a listener added later would miss them.
Result<long long> Program::keys_seen(std::string_view window) {
  auto seen = eval(window, kKeysSeen);
  if (!seen) return std::unexpected(seen.error());
  try {
    return std::stoll(*seen);
  } catch (const std::exception&) {
    return std::unexpected("the page counts keys as " + *seen);
  }
}

// Waits for `count` key releases beyond `from`, the number keys_seen gave before the keys were
// sent. Counting releases tells that a key has been dealt with fully.
Result<> Program::wait_keys(std::string_view window, long long from, long long count, Millis limit) {
  const auto deadline = Clock::now() + limit;
  long long now = from;
  for (;;) {
    auto seen = keys_seen(window);
    if (seen) now = *seen;
    if (seen && now - from >= count) {
      // deadline - limit is the moment the wait began, so this is the time the keys took; slow
      // ones are traced.
      if (const auto late = Clock::now() - (deadline - limit); late > 5s) {
        trace("the page saw the keys after " + std::to_string(std::chrono::duration_cast<Millis>(late).count()) + " ms");
      }
      return {};
    }
    if (Clock::now() >= deadline) {
      return std::unexpected("sent " + std::to_string(count) + " keys, the " + std::string(window) + " page saw " +
                             std::to_string(now - from) + (seen ? "" : ": " + seen.error()));
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Types into whatever has the keyboard focus; `window` names the page whose counter proves that
// the keys arrived. Click the field first, as fill does.
Result<> Program::type(std::string_view text, std::string_view window) {
  auto before = keys_seen(window);
  if (!before) return std::unexpected(before.error());
  Input x(display_);
  if (!x.display()) return std::unexpected("cannot open " + display_);
  // Keys are counted per code point, not per byte: "né" is two keys though it is three bytes.
  const auto points = code_points(text);
  trace("type " + std::to_string(points.size()) + " keys");
  for (char32_t cp : points) {
    // X symbols equal the code point below 0x100, and above it are the code point with 0x1000000
    // set, so "€", U+20AC, becomes 0x10020AC. Line end and tab need their function keys.
    const KeySym sym = cp == '\n' ? XK_Return : cp == '\t' ? XK_Tab : cp < 0x100 ? cp : 0x1000000 | cp;
    if (auto pressed = x.key(sym, {}); !pressed) return pressed;
  }
  // The engine hands the page one key at a time and waits for the page to take it; on a loaded
  // machine one key has been seen to take over 3 s, so the wait grows with the keys.
  return wait_keys(window, *before, static_cast<long long>(points.size()), 20s + 2s * points.size());
}

Result<> Program::press(std::string_view key, std::string_view window) {
  std::vector<KeySym> modifiers;
  std::string rest(key);
  // Takes modifiers off the front: "ctrl+shift+Tab" gives ctrl, then shift, and leaves "Tab". A
  // plus at the very end is not taken as a separator.
  for (std::size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
    const std::string name = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    if (name == "ctrl") modifiers.push_back(XK_Control_L);
    else if (name == "shift") modifiers.push_back(XK_Shift_L);
    else if (name == "alt") modifiers.push_back(XK_Alt_L);
    else if (name == "super") modifiers.push_back(XK_Super_L);
    else return std::unexpected("unknown modifier " + name);
  }
  // Key names are X's own and case matters: "BackSpace", "Return", "a".
  const KeySym sym = XStringToKeysym(rest.c_str());
  if (sym == NoSymbol) return std::unexpected("unknown key " + rest);
  auto before = keys_seen(window);
  Input x(display_);
  if (!x.display()) return std::unexpected("cannot open " + display_);
  trace("press " + std::string(key));
  if (auto pressed = x.key(sym, modifiers); !pressed) return pressed;
  // A key may close its window or be taken before the page gets it, so a release that was not seen
  // is traced and is no error. When no count could be had beforehand, there is no wait at all.
  if (before && !wait_keys(window, *before, 1, 5s)) trace("the page did not see " + std::string(key));
  return {};
}

// Clicks the field, waits for the focus, selects what is there and types over it, starting again
// from the click when the focus or the text did not arrive, until the limit.
Result<> Program::fill(std::string_view window, const Target& field, std::string_view text, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string why;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (auto clicked = click(window, field, left); !clicked) return clicked;
    // A person looks for the caret before typing.
    bool focused = false;
    // Up to 3 s for each attempt, cut short by the overall deadline, after which the field is
    // clicked anew.
    for (const auto until = std::min(deadline, Clock::now() + 3s); !focused && Clock::now() < until;) {
      auto found = find(*this, window, field, false);
      focused = found && found->focused;
      if (!focused) std::this_thread::sleep_for(50ms);
    }
    if (!focused) {
      trace("no focus in " + describe(field));
      why = "it did not take the focus";
      continue;
    }
    if (auto all = press("ctrl+a", window); !all) return all;
    // Typing replaces the selection; for empty text there is nothing to type, so BackSpace deletes
    // it.
    if (auto typed = text.empty() ? press("BackSpace", window) : type(text, window); !typed) return typed;
    // What was typed went in (the page may change it, or move on at once, as a code field does).
    auto after = find(*this, window, field, false);
    // Tries again when the field is still there, reports a value and that value is empty though
    // text was typed. The value is not compared with the text, since a page may format what it
    // gets.
    if (!after || after->count == 0 || !after->value || !after->value->empty() || text.empty()) return {};
    trace("typing did not reach " + describe(field));
    why = "what was typed did not reach it";
  }
  return std::unexpected("cannot fill " + describe(field) + ": " + why);
}

Result<> Program::screenshot(std::string_view window, const fs::path& png) {
  trace("screenshot " + png.filename().string());
  // The program takes the picture itself and answers with the number of colours in it.
  auto colours = request("capture " + std::string(window) + " " + png.string());
  if (!colours) return std::unexpected(colours.error());
  // A single colour means that the window had painted nothing yet, which counts as a failure
  // although a picture was taken.
  if (*colours == "1") return std::unexpected("the picture of the " + std::string(window) + " window is one colour: " + png.string());
  return {};
}

// Asks the program to end and gives its exit code. A code other than 0 is a result for the caller
// to judge, while ending by a signal is an error.
Result<int> Program::quit(Millis limit) {
  if (!running()) return std::unexpected("the program had already ended:\n" + log());
  trace("quit");
  if (auto asked = request("quit"); !asked) return std::unexpected(asked.error());
  if (auto ended = reap(pid_, limit)) {
    trace("ended");
    // Stored so that the destructor leaves the reaped pid alone. When the wait runs out it stays
    // unset, and the destructor ends the process group.
    status_ = *ended;
    if (!WIFEXITED(*ended)) return std::unexpected("the program ended by signal " + std::to_string(WTERMSIG(*ended)) + ":\n" + log());
    return WEXITSTATUS(*ended);
  }
  return std::unexpected("the program did not end:\n" + log());
}

}  // namespace vl::e2e
