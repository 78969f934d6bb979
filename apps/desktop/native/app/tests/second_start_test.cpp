// Two starts of the real program under a private Xvfb: the first as start-up builds it, the second
// the launcher as a person or the desktop starts it, which hands its link to the first and ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "vl/app/deep_links.hpp"
#include "vl/app/services.hpp"
#include "vl/app/run.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"
#include "vl/testing/spawn.hpp"

namespace vl::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The web engine's processes this process started and that still run: the pages' processes and
// their network process, which keeps the engine's own files in the program's data folder.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state parent ...": the name ends at the last ")".
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const bool running = line[close + 2] != 'Z';
    const pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    if (parent == ::getpid() && running && line.compare(open + 1, 6, "WebKit") == 0) {
      found.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
    }
  }
  return found;
}

TEST(SecondStart, HandsItsLinkToTheRunningProgramAndEnds) {
  auto x = shell::testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  // The pages read and write the secure store as the program starts: a keyring of the test's own on
  // a private bus (without one, GLib starts a bus on the display and the keyring waits on a prompt).
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  testing::Keyring keyring(bus);
  ASSERT_TRUE(keyring.running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  char tmpl[] = "/tmp/vl-second-start.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path home = tmpl;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  shell::gtk::GtkBackend* gtk = nullptr;
  auto first = start(&gtk);
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> opened;
  first->listen(std::string(kLinkOpenedEvent), [&](const std::string& payload) { opened.push_back(payload); });
  EXPECT_TRUE(fs::exists(home / "run" / "app.velmora.desktop" / "instance"));
  // The desktop opens links through the launcher beside this program, not through the program.
  std::ifstream handler(home / "data" / "applications" / "app.velmora.desktop.desktop");
  std::string entry((std::istreambuf_iterator<char>(handler)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find("\nExec=\"" VL_PROGRAM "\" %u\n"), std::string::npos) << entry;

  pid_t second = testing::spawn({VL_PROGRAM, "VELMORA://canvas/done?from=test"}, {}, {home / "second.log"});
  ASSERT_GT(second, 0);
  int status = -1;
  // The first keeps running its loop while the second hands over.
  ASSERT_TRUE(gtk->run_until([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 60s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(gtk->run_until([&] { return !opened.empty(); }, 20s)) << "the main page heard no link";
  EXPECT_EQ(opened, std::vector<std::string>{R"("velmora://canvas/done?from=test")"});
  EXPECT_TRUE(*first->window("main")->is_visible());
  EXPECT_EQ(current_links_json(*first), R"(["velmora://canvas/done?from=test"])");

  first->state<BeforeRestart>().release();
  EXPECT_FALSE(fs::exists(home / "run" / "app.velmora.desktop" / "instance")) << "given up before a restart";
  first->shutdown();
  // The program ends before its home goes. As its windows go, the engine's network process writes
  // its files into the program's data folder, and it lives on for as long as this process does:
  // the home is removed once it and the pages' processes have ended, so nothing writes there after.
  *first = shell::App();
  for (pid_t pid : web_processes()) ::kill(pid, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!web_processes().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(web_processes(), std::vector<pid_t>{}) << "the web engine's processes did not end";
  fs::remove_all(home);
}

}  // namespace
}  // namespace vl::app
