#pragma once
// End-to-end tests of the real program: the program's own start-up, platform and policy with the
// pages built for the stand-in service (velmora-e2e), under a private Xvfb (with openbox when a test
// asks), a private message bus and an unlocked keyring, against the stand-in service on loopback.
// The test drives it as a person would: it waits for a text or an element on screen, clicks through
// the X server's test extension, types and presses keys, reads a window's text and takes pictures.
//
//   auto desk = vl::e2e::Desktop::start();               // Xvfb, bus, keyring, stand-in
//   ASSERT_TRUE(desk) << desk.error();
//   auto program = (*desk)->launch();                    // velmora-e2e on that desktop
//   ASSERT_TRUE(program) << program.error();
//   Program& p = **program;
//   ASSERT_TRUE(p.wait_for(kMain, Role{"button", "Email me a code"}));
//   ASSERT_TRUE(p.fill(kMain, Role{"textbox", "Email"}, "ana@school.test"));
//   auto mail = (*desk)->stand_in().wait_for_mail("ana@school.test");
//
// Every operation answers std::expected<..., std::string>; a failure's text says what was looked
// for and what the window showed (for `ASSERT_TRUE(r) << r.error()`). Waits poll the page every
// 100 ms until their limit. Windows are named by label: "main", "mascot", "freeze".

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace vl::shell::testing {
class Xvfb;
}
namespace vl::testing {
class PrivateBus;
class Keyring;
}  // namespace vl::testing

namespace vl::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
template <class T = void>
using Result = std::expected<T, std::string>;

// How long a start may take until its main page has loaded. The test builds are sanitized, and
// that is most of a start's own work: the loader applies about three million relocations to the
// checks' data before main() runs, the checked allocator zeroes every buffer the software GL takes
// as the web engine starts, and the instrumented globals are registered, about 3 of the 4 to 7
// CPU-seconds a start takes to load its page. On 8 cores a start loaded its page in 8 to 18 s at
// a load of 22 to 36 and in up to 33 s at 32 to 81, once in 128 s at 60 to 68; the limit is about
// twice the slowest.
inline constexpr Millis kLaunchLimit = 240s;

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kMascot = "mascot";
inline constexpr std::string_view kFreeze = "freeze";

// An element by its role and accessible name, as a screen reader would name it: "button",
// "checkbox", "textbox", "link", "heading", "navigation", "dialog", "tab", ... (explicit role
// attribute first, then the element's implicit role). The name matches whole after white space
// is collapsed; `exact` false lets it match a part, ignoring case.
struct Role {
  std::string role;
  std::string name;
  bool exact = true;
};
// The innermost shown element whose text contains `text` (white space collapsed).
struct Text {
  std::string text;
};
using Target = std::variant<Role, Text>;

// One request the stand-in received, and one e-mail it sent (its sign-in code and link).
struct StandInRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
};
struct Mail {
  std::string email;
  std::string code;
  std::string link;
};

// The pages' stand-in service (apps/desktop/web/tests/support/standin) on a loopback port of its
// own, in a process group of its own; it prints the e-mail codes and every request to its log.
class StandIn {
 public:
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& origin() const { return origin_; }  // "http://localhost:<port>"
  // What it has sent and received so far, oldest first.
  std::vector<Mail> outbox() const;
  std::vector<StandInRequest> requests() const;
  // The first e-mail to `email` after the first `after` e-mails of the outbox.
  Result<Mail> wait_for_mail(std::string_view email, std::size_t after = 0, Millis limit = 30s) const;
  // What it printed (the e-mail codes and one line per request).
  std::string log() const;
  // Its journal as written so far: one JSON object a line (requests, e-mails, the live sessions).
  std::string journal() const;

 private:
  friend class Desktop;
  StandIn() = default;
  pid_t pid_ = -1;
  std::string origin_;
  std::filesystem::path journal_;
  std::filesystem::path log_;
};

class Program;

// A rectangle on the screen, or in a window (pixels).
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};
std::string to_string(const Rect& r);  // "736x488+592+0"

// What the whole X screen showed, as 0xRRGGBB pixels, row by row.
struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  Result<> save(const std::filesystem::path& png) const;
  static Result<ScreenPicture> load(const std::filesystem::path& png);
};

struct DesktopOptions {
  bool window_manager = false;  // openbox on the display
  bool compositor = false;      // and xcompmgr drawing every window through it (needs the window manager)
  int width = 1600;
  int height = 1000;
  // Added to the environment of every program launched on the desktop (NAME=value), and to the
  // stand-in's (VL_STAND_IN_LECTURE, VL_STAND_IN_AUDIO: see its main.ts).
  std::vector<std::string> environment = {};
  std::vector<std::string> stand_in_environment = {};
};

// A private desktop: Xvfb on a display it picks (and openbox when asked), a message bus with an
// unlocked keyring (the program's secure store), a home folder (the program's runtime, data and
// configuration folders), and the stand-in service. Everything stops, by process id, with it.
// One per test; programs launched on it share its keyring, so a second start finds what the first
// stored.
class Desktop {
 public:
  static Result<std::unique_ptr<Desktop>> start(DesktopOptions options = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  StandIn& stand_in() { return *stand_in_; }
  const std::string& display() const { return display_; }
  // A folder of this desktop for a test's files (screenshots, logs); removed with it unless the
  // environment has VL_E2E_KEEP set. Pictures go under VL_E2E_SHOTS when that is set.
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path shot_path(std::string_view name) const;
  // What the screen shows now, every window as the X server draws it (through the compositor when
  // one runs).
  Result<ScreenPicture> picture() const;
  // How many tooltip windows are on the screen now.
  Result<int> tooltips_shown() const;
  // How many pop-up menus are on the screen now (a picker's list of choices is one).
  Result<int> menus_shown() const;

  // Starts the program (velmora-e2e) with `args` and waits until its main page has loaded and its
  // control socket answers, within `limit` (a look at the page still under way when it ends does
  // not count). One program at a time.
  Result<std::unique_ptr<Program>> launch(std::vector<std::string> args = {}, Millis limit = kLaunchLimit);
  // The environment a program on this desktop gets (DISPLAY, bus, XDG folders, stand-in origin,
  // and the options' own entries).
  std::vector<std::string> environment() const;
  // One more "NAME=value" entry for the programs launched from now on (what a test learns only
  // once the desktop runs, as the addresses of the stand-in's parts).
  void add_environment(std::string entry) { extra_environment_.push_back(std::move(entry)); }
  // What the desktop's web browser has done so far, one line a step, oldest first: "GET <url>
  // <status> <title>", "POST <url> <status> <location>", "open <link> ok". It is the handler of
  // the desktop's http and https links: it reads a page as a student would, presses "Allow" on a
  // page with that form, and hands a link of another scheme (the program's own) to the desktop.
  std::vector<std::string> browser_steps() const;
  // The program launch() starts from now on (at first velmora-e2e, default_program()).
  void use_program(std::filesystem::path program) { program_ = std::move(program); }
  // The test launcher, velmora-e2e.
  static std::filesystem::path default_program();

 private:
  Desktop() = default;
  std::filesystem::path program_;
  std::filesystem::path folder_;
  std::string display_;
  std::unique_ptr<shell::testing::Xvfb> xvfb_;
  pid_t openbox_ = -1;
  pid_t compositor_ = -1;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::Keyring> keyring_;
  std::unique_ptr<StandIn> stand_in_;
  std::vector<std::string> extra_environment_;
  int launches_ = 0;
};

// The program running on a Desktop.
class Program {
 public:
  ~Program();  // ends it (SIGTERM, then SIGKILL) if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits until the target is shown in the window (found, with a size, not hidden).
  Result<> wait_for(std::string_view window, const Target& target, Millis limit = 30s);
  // Waits until no shown element matches.
  Result<> wait_gone(std::string_view window, const Target& target, Millis limit = 30s);
  // Waits until the window is shown on the screen (`shown` true) or hidden (a window that does not
  // exist, never made or destroyed, counts as hidden).
  Result<> wait_shown(std::string_view window, bool shown = true, Millis limit = 30s);

  // Clicks the middle of the target with the pointer, once it is shown, enabled, still for two
  // looks, not covered by another element and within the window's shape (the island's panel
  // takes clicks only once the program has grown its shape to it).
  Result<> click(std::string_view window, const Target& target, Millis limit = 30s);
  // Rests the pointer on the middle of the target, once it could be clicked there.
  Result<> hover(std::string_view window, const Target& target, Millis limit = 30s);
  // Types `text` with the keyboard into whatever has the focus in `window`, and waits until the
  // page has seen every key (WebKit queues keys apart from pointer events, so a click sent at once
  // could overtake the last keys): 20 s, and 2 s more a key.
  Result<> type(std::string_view text, std::string_view window = kMain);
  // Presses and releases one key with modifiers: "Return", "Escape", "Tab", "BackSpace",
  // "ctrl+comma", "ctrl+a", "shift+Tab" (X key names, modifiers ctrl, shift, alt, super); waits up
  // to 5 s for the page of `window` to see it (not at all if the key takes the page away).
  Result<> press(std::string_view key, std::string_view window = kMain);
  // Clicks a field, selects what it holds and types `text` over it.
  Result<> fill(std::string_view window, const Target& field, std::string_view text, Millis limit = 30s);

  // The text a person reads in the window (its document's innerText).
  Result<std::string> text(std::string_view window);
  // Runs a script in the window's page; its completion value as JSON.
  Result<std::string> eval(std::string_view window, std::string_view script);
  // Every accessible label (aria-label) an element of the window's page has had since the page
  // began, oldest first, each once: a notice that came and went between two looks is there. Needs
  // VL_E2E_LABELS=1 in the desktop's environment.
  Result<std::vector<std::string>> labels_had(std::string_view window);
  // Where the window is on the screen (its own area, without the window manager's frame), when it
  // is shown.
  Result<Rect> rect(std::string_view window);
  // Moves the window by (dx, dy) as a person does, dragging its title bar with the pointer.
  Result<> drag_title(std::string_view window, int dx, int dy);
  // Moves the pointer to a point of the screen.
  Result<> point_at(int x, int y);

  // A picture of the window's page, as a PNG file; fails when the picture is one colour.
  Result<> screenshot(std::string_view window, const std::filesystem::path& png);

  // Asks the program to end as it does when told to exit, and waits for it (its exit status).
  Result<int> quit(Millis limit = 120s);
  bool running();
  pid_t pid() const { return pid_; }
  // What the program wrote on its standard error.
  std::string log() const;

 private:
  friend class Desktop;
  Program() = default;
  Result<std::string> request(std::string_view line, std::string_view body = {}, Millis limit = 30s);
  // Where a point of the window's page is on the screen, when the window is shown and takes a
  // click there.
  Result<std::pair<int, int>> screen_point(std::string_view window, int x, int y);
  // Where on the screen the target can be clicked, once it is shown, enabled, still and uncovered.
  Result<std::pair<int, int>> locate(std::string_view window, const Target& target, Millis limit);
  Result<long long> keys_seen(std::string_view window);             // keys released in the page so far
  Result<> wait_keys(std::string_view window, long long from, long long count, Millis limit);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path socket_;
  std::filesystem::path log_;
  std::string display_;
};

}  // namespace vl::e2e
