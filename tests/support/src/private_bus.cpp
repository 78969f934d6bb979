/*
 * Runs dbus-daemon and gnome-keyring-daemon as child processes and points the environment at them.
 * The three classes build on each other: the bus must have printed its address before the keyring
 * starts, and the session sets its variables only once the keyring's name is on the bus. A
 * constructor that finds a step failed returns early and leaves running() false, so callers have
 * to ask. In a session the members' order ends the keyring before its bus.
 */
#include "vl/testing/private_bus.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl/testing/spawn.hpp"

namespace vl::testing {

namespace fs = std::filesystem;

PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/vl-bus-test.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  // Set before anything else can fail, so the destructor removes the folder in every case.
  dir_ = tmpl;
  const fs::path dir = dir_;
  std::ofstream config(dir / "bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         << "<busconfig><type>session</type><listen>unix:path=" << (dir / "bus").string() << "</listen>"
         << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  // Flushes the configuration to disk before the daemon reads it.
  config.close();
  const fs::path out = dir / "address";
  pid_ = spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address"}, {},
               {dir / "bus.log", &out});
  // The address is printed once the bus listens.
  for (int i = 0; i < 1000 && pid_ > 0; ++i) {
    std::ifstream in(out);
    std::string line;
    // good() is false when the line ended at the end of the file without a newline, so a
    // half-written address is read again on the next try. After 1000 tries of 10 ms the address
    // stays empty.
    if (std::getline(in, line) && !line.empty() && in.good()) {
      address_ = line;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PrivateBus::~PrivateBus() {
  terminate(pid_);
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool PrivateBus::wait_for_name(const std::string& name) const {
  const fs::path dir = dir_;
  const fs::path out = dir / "names";
  for (int i = 0; i < 200; ++i) {
    pid_t pid = spawn({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                       "org.freedesktop.DBus.ListNames"},
                      {}, {dir / "dbus-send.log", &out});
    if (succeeded(pid)) {
      std::ifstream in(out);
      std::ostringstream text;
      text << in.rdbuf();
      // The quotes make the match exact: a longer name that merely starts with this one doesn't
      // count.
      if (text.str().find('"' + name + '"') != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Keyring::Keyring(const PrivateBus& bus) {
  if (!bus.running()) return;
  const fs::path dir = fs::path(bus.folder()) / "keyring";
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  // The daemon reads the unlocking password from its standard input, so no prompt is needed. The
  // temporary stream closes the file before the spawn.
  const fs::path password = dir / "password";
  std::ofstream(password) << "test";
  pid_ = spawn({"gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"},
               {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + dir.string(), "XDG_DATA_HOME=" + dir.string(),
                "XDG_RUNTIME_DIR=" + (dir / "run").string()},
               {dir / "daemon.log", nullptr, &password});
  // Doesn't wait for the name when the spawn itself failed.
  serving_ = pid_ > 0 && bus.wait_for_name("org.freedesktop.secrets");
}

Keyring::~Keyring() { stop(); }

void Keyring::stop() {
  terminate(pid_);
  // Makes a second call harmless, as the destructor calls stop() again and terminate() ignores a
  // pid of -1.
  pid_ = -1;
  serving_ = false;
}

PrivateSession::PrivateSession(const std::string& name) {
  if (!bus_.running()) return;
  keyring_.emplace(bus_);
  if (!keyring_->running()) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  std::string tmpl = "/tmp/" + name + ".XXXXXX";
  // Writes the unique suffix into the string's own buffer.
  if (!mkdtemp(tmpl.data())) return;
  home_ = tmpl;
  fs::create_directories(home_ / "run");
  fs::permissions(home_ / "run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
}

// Runs while the keyring and bus are still up; their files lie in the bus's folder, not under
// home_.
PrivateSession::~PrivateSession() {
  std::error_code ignored;
  if (!home_.empty()) fs::remove_all(home_, ignored);
}

}  // namespace vl::testing
