// Two starts of the real program under a private Xvfb: the first as start-up builds it, the second
// the launcher as a person or the desktop starts it, which hands its link to the first and ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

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
  fs::remove_all(home);
}

}  // namespace
}  // namespace vl::app
