// The settings in the real program under Xvfb, against the stand-in service and the system's own
// facilities: the microphones of a private PulseAudio daemon, the autostart entry in the desktop's
// configuration folder, the device settings in the keyring across a restart, and the lecture keys
// against another X client holding a chord.

#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/testing/pulse_daemon.hpp"
#include "vl/testing/spawn.hpp"

namespace vl::e2e {
namespace {

namespace fs = std::filesystem;

const Role kAccount{"button", "Ana: account and Settings"};

// A private PulseAudio daemon whose microphones the program lists: the daemon's own tone as
// "Sine source at 440 Hz" and a second one, "Desk microphone", that a test can unplug.
class Microphones {
 public:
  // Ready once its own microphone is up (its socket answers before its modules are loaded).
  Microphones() {
    for (int i = 0; i < 100; ++i) {
      auto sources = daemon_.pactl_output({"list", "short", "sources"});
      if (sources && sources->find("\tmic\t") != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  bool plug_desk() {
    auto index = daemon_.pactl_output({"load-module", "module-remap-source", "master=tone.monitor", "source_name=desk",
                                       "source_properties=\"device.description='Desk microphone'\""});
    if (!index) return false;
    desk_ = index->substr(0, index->find('\n'));
    return true;
  }
  bool unplug_desk() const { return daemon_.pactl({"unload-module", desk_}); }
  std::string environment() const { return "PULSE_SERVER=" + daemon_.server(); }

 private:
  std::string desk_;  // its module
  testing::PulseDaemon daemon_;
};

Result<> open_settings(Program& p, std::string_view tab) {
  Result<> r;
  if (!(r = p.click(kMain, kAccount))) return r;
  if (!(r = p.click(kMain, Role{"menuitem", "Settings", false}))) return r;
  if (!(r = p.wait_for(kMain, Role{"dialog", "Settings"}))) return r;
  return p.click(kMain, Role{"button", std::string(tab)});
}

// A switch's aria-checked, as JSON text ("\"true\"" when it is on).
std::string switch_state(Program& p, std::string_view label) {
  return value_of(p, "document.querySelector('[role=switch][aria-label=\"" + std::string(label) +
                         "\"]')?.getAttribute('aria-checked')");
}

// Polls `check` every 100 ms until it holds or `limit` passes.
template <class Check>
bool eventually(Check check, Millis limit = 15s) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (e.starts_with(std::string(name) + "=")) return e.substr(name.size() + 1);
  }
  return {};
}

// The autostart entry as the desktop reads it: its "Desktop Entry" group through GLib's key-file
// reader, with the command split as desktop entries quote it. Empty when there is no such file.
struct Autostart {
  bool found = false;
  std::string type, name, enabled;
  std::vector<std::string> command;
};

Autostart read_autostart(const fs::path& file) {
  Autostart out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    out.found = true;
    auto get = [&](const char* key) {
      gchar* v = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
      std::string text = v ? v : "";
      g_free(v);
      return text;
    };
    out.type = get(G_KEY_FILE_DESKTOP_KEY_TYPE);
    out.name = get(G_KEY_FILE_DESKTOP_KEY_NAME);
    out.enabled = get("X-GNOME-Autostart-enabled");
    gchar** argv = nullptr;
    if (g_shell_parse_argv(get(G_KEY_FILE_DESKTOP_KEY_EXEC).c_str(), nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) out.command.emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(keys);
  return out;
}

TEST(SettingsGeneral, MicrophonesFromTheSystemStartAtLoginAndASettingKeptAcrossAStart) {
  Microphones mics;
  ASSERT_TRUE(mics.plug_desk());
  DesktopOptions options;
  options.environment = {mics.environment()};
  auto started = start_signed_in(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  const fs::path entry = fs::path(env_value(desk.environment(), "XDG_CONFIG_HOME")) / "autostart" /
                         "app.velmora.desktop.desktop";
  const std::string options_script =
      "[...document.querySelector('select[aria-label=Microphone]').options].map(o => o.text)";
  const std::string chosen_script = "document.querySelector('select[aria-label=Microphone]').selectedOptions[0]?.text";
  // How the picker shows the chosen name: "whole", "ellipsis" when cut with one, "cut" when cut
  // without. The select's own text counts as cut when it does not fit: WebKitGTK clips it at the
  // edge and ignores text-overflow there.
  const std::string shown_script = R"((() => {
    const select = document.querySelector('select[aria-label=Microphone]');
    const text = select.selectedOptions[0]?.text ?? '', box = select.getBoundingClientRect();
    const drawn = [...select.parentElement.querySelectorAll('*')].find((e) => {
      if (e === select || select.contains(e) || e.childElementCount > 0 || e.textContent !== text) return false;
      const r = e.getBoundingClientRect();
      return r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    });
    if (!drawn) {
      const style = getComputedStyle(select), pen = document.createElement('canvas').getContext('2d');
      pen.font = style.font;
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
      return pen.measureText(text).width <= room ? 'whole' : 'cut';
    }
    if (drawn.scrollWidth <= drawn.clientWidth) return 'whole';
    const style = getComputedStyle(drawn);
    return style.textOverflow === 'ellipsis' && style.overflowX === 'hidden' && style.whiteSpace === 'nowrap' ? 'ellipsis' : 'cut';
  })())";
  {
    Program& p = *started->program;
    Result<> r;
    ASSERT_TRUE(r = open_settings(p, "General")) << r.error();
    ASSERT_TRUE(r = p.wait_for(kMain, Role{"combobox", "Microphone"})) << r.error();
    EXPECT_TRUE(eventually([&] {
      return value_of(p, options_script) ==
             R"(["Automatic · Built-in in the room","Sine source at 440 Hz","Desk microphone"])";
    })) << value_of(p, options_script);
    EXPECT_EQ(value_of(p, shown_script), "\"whole\"");
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("1-general"))) << r.error();

    // The desk microphone chosen as a student chooses it: a click opens the picker's list (a
    // pop-up menu of the webview's own, which takes the keys while it shows), then two keys down
    // from "Automatic" and Return.
    ASSERT_TRUE(r = p.click(kMain, Role{"combobox", "Microphone"})) << r.error();
    ASSERT_TRUE(eventually([&] { return desk.menus_shown().value_or(0) == 1; })) << "the picker's list did not open";
    ASSERT_TRUE(r = p.press("Down")) << r.error();
    ASSERT_TRUE(r = p.press("Down")) << r.error();
    ASSERT_TRUE(r = p.press("Return")) << r.error();
    EXPECT_TRUE(eventually([&] { return desk.menus_shown().value_or(1) == 0; })) << "the picker's list stayed open";
    EXPECT_TRUE(eventually([&] { return value_of(p, chosen_script) == "\"Desk microphone\""; }))
        << value_of(p, chosen_script);

    // Start at login: on writes the entry for this program, off removes it.
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_EQ(switch_state(p, "Open at login"), "\"false\"");
    ASSERT_TRUE(r = p.click(kMain, Role{"switch", "Open at login"})) << r.error();
    ASSERT_TRUE(eventually([&] { return read_autostart(entry).found; })) << "no autostart entry at " << entry;
    const Autostart on = read_autostart(entry);
    EXPECT_EQ(on.type, "Application");
    EXPECT_EQ(on.name, "Velmora");
    EXPECT_EQ(on.enabled, "true");
    EXPECT_EQ(on.command, std::vector<std::string>{fs::canonical(Desktop::default_program()).string()});
    EXPECT_EQ(switch_state(p, "Open at login"), "\"true\"");
    ASSERT_TRUE(r = p.click(kMain, Role{"switch", "Open at login"})) << r.error();
    EXPECT_TRUE(eventually([&] { return !fs::exists(entry); })) << "the entry stayed";
    EXPECT_EQ(switch_state(p, "Open at login"), "\"false\"");

    // Usage sharing off, stored in the keyring.
    ASSERT_EQ(switch_state(p, "Share usage stats"), "\"true\"");
    ASSERT_TRUE(r = p.click(kMain, Role{"switch", "Share usage stats"})) << r.error();
    EXPECT_TRUE(eventually([&] { return switch_state(p, "Share usage stats") == "\"false\""; }));

    // Unplugged, it is still the chosen one when the sheet opens again, as not connected.
    ASSERT_TRUE(mics.unplug_desk());
    ASSERT_TRUE(r = p.click(kMain, Role{"button", "Close"})) << r.error();
    ASSERT_TRUE(r = open_settings(p, "General")) << r.error();
    EXPECT_TRUE(eventually([&] {
      return value_of(p, options_script) ==
             R"(["Automatic · Built-in in the room","Sine source at 440 Hz","Desk microphone · Not connected"])";
    })) << value_of(p, options_script);
    EXPECT_EQ(value_of(p, chosen_script), "\"Desk microphone · Not connected\"");
    EXPECT_EQ(value_of(p, shown_script), "\"ellipsis\"");
    ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("2-unplugged"))) << r.error();
    auto quit = p.quit(90s);  // an ASan program under load takes its time to end
    ASSERT_TRUE(quit) << quit.error();
    EXPECT_EQ(*quit, 0) << p.log();
  }
  started->program.reset();

  // The next start reads them back from the keyring.
  auto launched = desk.launch();
  ASSERT_TRUE(launched) << launched.error();
  Program& p = **launched;
  auto r = p.wait_for(kMain, kAccount, kFirstScreen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r = open_settings(p, "General")) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"switch", "Share usage stats"})) << r.error();
  EXPECT_TRUE(eventually([&] { return switch_state(p, "Share usage stats") == "\"false\""; }))
      << switch_state(p, "Share usage stats");
  EXPECT_EQ(switch_state(p, "Open at login"), "\"false\"");
  EXPECT_EQ(value_of(p, chosen_script), "\"Desk microphone · Not connected\"");
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-second-start"))) << r.error();
  auto quit = p.quit(90s);  // an ASan program under load takes its time to end
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

// Another X client holding `chord` (vl_chord_holder) until it is ended by its pid.
class ChordHolder {
 public:
  ChordHolder(const Desktop& desk, const std::string& chord) : out_(desk.folder() / ("holder-" + chord + ".out")) {
    pid_ = vl::testing::spawn({VL_CHORD_HOLDER, chord}, {"DISPLAY=" + desk.display()},
                              {desk.folder() / "holder.log", &out_});
    eventually([&] { return !said().empty(); }, 10s);
  }
  // Ended whatever it said: one that had not answered yet may hold the chord by now.
  ~ChordHolder() { vl::testing::terminate(pid_); }
  // "holding", "refused", or nothing while it has not answered.
  std::string said() const {
    std::ifstream in(out_);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

TEST(SettingsKeys, AChordAnotherProgramHoldsIsTakenAndAKeptOneServesTheNextRecording) {
  Microphones mics;
  DesktopOptions options;
  options.environment = {mics.environment()};
  auto started = start_signed_in(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  Program& p = *started->program;
  Result<> r;
  ASSERT_TRUE(r = open_settings(p, "Pill")) << r.error();

  // A free chord, pressed into the field, is kept.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Help me answer: Ctrl+Shift+Space. Change"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Help me answer: press new keys"})) << r.error();
  ASSERT_TRUE(r = p.press("ctrl+alt+k")) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Help me answer: Ctrl+Alt+K. Change"})) << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("1-kept"))) << r.error();

  // The default chord, now held by another program: Reset is refused as taken, and the kept
  // chord stays. (A held chord cannot be pressed into the field: the holder's grab takes the key.)
  ChordHolder other(desk, "Mod+Shift+Space");
  ASSERT_EQ(other.said(), "holding");
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Reset"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Text{"Another app uses these"})) << r.error();
  EXPECT_TRUE(p.wait_for(kMain, Role{"button", "Help me answer: Ctrl+Alt+K. Change"}, 1s));
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("2-taken"))) << r.error();

  // The next recording registers the kept chord with the X server.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Close"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Start recording"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Stop"})) << r.error();
  // The live view shows while the recording is still starting, before it takes its chords, and a
  // probe grabbing the chord then would take it from the recording. The island comes up once the
  // start is done.
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  EXPECT_TRUE(eventually([&] { return ChordHolder(desk, "Mod+Alt+KeyK").said() == "refused"; }))
      << "the recording does not hold Ctrl+Alt+K";
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("3-recording"))) << r.error();
  // Told to exit while it records, it ends as it should.
  auto quit = p.quit(90s);  // an ASan program under load takes its time to end
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
