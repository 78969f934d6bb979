#pragma once
// What every test does on its way into the program, as a student does it: typing into a field
// until it holds the text, entering the e-mail code, signing in and walking the setup, opening a
// class's slides picker and dropping a file on it, starting a lecture from its own PulseAudio
// daemon.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl/e2e/driver.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::e2e {

// How long the first screen may take after a start: the page's scripts run only once launch()
// has seen it loaded, and on a loaded machine a start has taken 100 s to load and over 30 s more
// to draw its first screen.
inline constexpr Millis kFirstScreen = 90s;

// `text` as a single-quoted script string.
std::string quoted(std::string_view text);

// The value of a script in the main window's page, as JSON text, or the driver's error in
// parentheses (so that a comparison fails and a message shows what went wrong).
std::string value_of(Program& p, std::string_view script);

// Types `text` into the main window's field and waits until the field holds it (keys typed while
// the page is busy can arrive late); types it again when it does not.
Result<> fill_checked(Program& p, const Role& field, std::string_view text);

// Types the e-mail code into "Code" and waits for the setup's first step. The sixth digit signs in
// by itself, so a field already gone on a later try is a sign-in under way, and that is waited for
// rather than failed.
Result<> enter_code(Program& p, std::string_view code);

struct Student {
  std::string email = "ana@school.test";
  std::string name = "Ana";
};

// Signs in with the e-mail code (the first mail to the student after those already sent), from
// the sign-in screen as a start shows it (within kFirstScreen), and goes through the setup,
// skipping its optional steps, to the home screen.
Result<> sign_in(Program& p, StandIn& service, const Student& who = {});

// A desktop and the program launched on it, its main window shown. The program is declared last,
// so it ends before the desktop does.
struct Started {
  std::unique_ptr<Desktop> desk;
  std::unique_ptr<Program> program;
};

// What runs on a desktop once it is up and before the program starts on it (what the service
// already knows, files the test hands the program later).
using BeforeLaunch = std::function<Result<>(Desktop&)>;

// Starts a desktop with `options`, runs `before`, launches the program and waits for its main
// window to show (within kFirstScreen: the page shows it once it knows what to show).
Result<Started> start_program(DesktopOptions options = {}, const BeforeLaunch& before = {});

// start_program, then sign_in as `who`: the program waits on its home screen.
Result<Started> start_signed_in(DesktopOptions options = {}, const Student& who = {}, const BeforeLaunch& before = {});

// A desktop to record a lecture on: a private PulseAudio daemon (a 440 Hz tone as the microphone,
// see pulse_daemon.hpp) and the program signed in on a desktop whose programs use it. The daemon
// is declared first, so it stops after the program and the desktop.
struct LectureDesktop {
  testing::PulseDaemon pulse;
  Started started;
  Desktop& desk() { return *started.desk; }
  Program& program() { return *started.program; }
};

// Waits until the daemon answers (its socket opens a moment after it starts), then
// start_signed_in with the daemon's address added to the environment of `options`.
Result<> start_lecture_desktop(LectureDesktop& lab, DesktopOptions options, const Student& who = {},
                               const BeforeLaunch& before = {});

// From the home screen: picks the class and presses its record button.
Result<> start_recording(Program& p, std::string_view class_name);

// During a lecture: opens the island's panel and waits until it stays open (the strip's label
// says so, and `also` shows in it where given). The pointer left over the island may have opened
// it already, or it may be folding away.
Result<> open_lecture_panel(Program& p, const std::optional<Role>& also = {});

// From the home screen: the Classes page, the class, and its slides picker ("Add slides" while
// the class has none today, else "Today’s slides"), ready for a drop.
Result<> open_slides_picker(Program& p, std::string_view class_name);

// A script expression for a File in the page holding `bytes`, as a file manager hands one over.
std::string page_file(std::string_view name, std::string_view bytes, std::string_view type);

// Drops a file (a script expression for a File, as page_file's) on the open slides picker, the
// way a file manager's drag hands it over. `first` runs in the same script just before the drag
// starts (a measurement's start mark).
Result<> drop_on_picker(Program& p, std::string_view file, std::string_view first = {});

// The bodies the stand-in received for `method` on `target` (the path, whole), oldest first.
std::vector<std::string> bodies_sent(const StandIn& service, std::string_view method, std::string_view target);

}  // namespace vl::e2e
