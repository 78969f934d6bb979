// An update in the real program under Xvfb: the stand-in serves a signed manifest and release over
// https (a certificate from an authority made here, signatures by minisign keys made here); a
// copy of the program finds it as its page starts, shows that it updates, installs the release
// over itself and restarts into it, and the new version says once that it was updated.
//
// The release is a small launcher that runs the test program as the newer version, so the
// restarted program is the installed file, which tells its version as a new build would.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "minisign_keys.hpp"
#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/testing/test_ca.hpp"

namespace vl::e2e {
namespace {

namespace fs = std::filesystem;
using updater::testing::read_file;
using updater::testing::write_file;

// Whether the main page has had an element labelled `label` since it began (asked until `limit`,
// as the page may be starting again meanwhile).
bool had_label(Program& p, std::string_view label, Millis limit) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    if (auto had = p.labels_had(kMain); had && std::find(had->begin(), had->end(), label) != had->end()) return true;
    if (std::chrono::steady_clock::now() >= deadline || !p.running()) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::size_t count(const std::vector<StandInRequest>& requests, std::string_view target) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const StandInRequest& r) {
    return r.method == "GET" && r.target == target;
  }));
}

TEST(Update, FoundInstalledOverACopyRestartedIntoAndAnnouncedOnce) {
  updater::testing::MinisignKeys keys;
  ASSERT_TRUE(keys.ready());
  const testing::TestCa ca;
  const fs::path host = keys.folder() / "host", install = keys.folder() / "install";
  fs::create_directories(host);
  fs::create_directories(install);
  const auto leaf = ca.issue({}, {"127.0.0.1"});
  write_file(host / "server.pem", leaf.cert_pem);
  write_file(host / "server.key", leaf.key_pem);
  write_file(keys.folder() / "root.pem", ca.root_pem());

  // The program as installed: a copy of the test launcher in a folder of its own.
  const fs::path program = install / "velmora";
  std::error_code linked;
  fs::create_hard_link(Desktop::default_program(), program, linked);  // the install renames over it
  if (linked) fs::copy_file(Desktop::default_program(), program);
  const std::string release =
      "#!/bin/sh\nVL_E2E_VERSION=1.4.1 exec '" + fs::canonical(Desktop::default_program()).string() + "' \"$@\"\n";
  const fs::path artifact = host / "velmora-1.4.1";
  write_file(artifact, release);
  const std::string signature = keys.sign(artifact, "velmora 1.4.1");
  ASSERT_FALSE(signature.empty());
  write_file(host / "release.json", "{\"version\":\"1.4.1\",\"notes\":\"Faster start\",\"signature\":\"" + signature +
                                        "\",\"file\":\"" + artifact.string() + "\"}");

  DesktopOptions options;
  options.environment = {"VL_E2E_UPDATE_ROOT=" + (keys.folder() / "root.pem").string(),
                         "VL_E2E_UPDATE_KEY=" + keys.configured_key(), "VL_E2E_VERSION=1.4.0", "VL_E2E_LABELS=1"};
  options.stand_in_environment = {"VL_STAND_IN_UPDATES=" + host.string()};
  auto started = Desktop::start(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = **started;
  desk.use_program(program);
  std::smatch found;
  const std::string printed = desk.stand_in().log();
  ASSERT_TRUE(std::regex_search(printed, found, std::regex("updates at (https://127\\.0\\.0\\.1:[0-9]+/\\S+)"))) << printed;
  desk.add_environment("VL_E2E_UPDATE_ENDPOINT=" + found[1].str());

  {
    auto launched = desk.launch();
    ASSERT_TRUE(launched) << launched.error();
    Program& p = **launched;
    // The first start ever: nothing to announce; the update is found at once and installed.
    auto r = p.wait_for(kMain, Text{"Updating to 1.4.1…"}, kFirstScreen);
    ASSERT_TRUE(r) << r.error();
    (void)p.screenshot(kMain, desk.shot_path("1-updating"));  // the restart may come first
    // The notice shows for a few seconds only, and while the restarted program is busy starting
    // the driver's looks can come late: what the page has had counts. The restart is a whole
    // start, with its page's first screen.
    ASSERT_TRUE(had_label(p, "Updated to 1.4.1. Dismiss", kLaunchLimit + kFirstScreen))
        << "no \"Updated to 1.4.1\" after the restart; the page had "
        << ::testing::PrintToString(p.labels_had(kMain).value_or(std::vector<std::string>{})) << " and shows "
        << p.text(kMain).value_or("(nothing)") << p.log();
    (void)p.screenshot(kMain, desk.shot_path("2-updated"));  // it may have gone already
    EXPECT_EQ(read_file(program), release) << "the release was installed over the copy";
    EXPECT_EQ(fs::status(program).permissions(), fs::status(Desktop::default_program()).permissions());
    const auto requests = desk.stand_in().requests();
    EXPECT_EQ(count(requests, "/updates/velmora-1.4.1"), 1u) << "downloaded once";
    EXPECT_GE(count(requests, "/updates/latest.json"), 2u) << "both starts looked";
    // It fades and goes by itself.
    ASSERT_TRUE(r = p.wait_gone(kMain, Text{"Updated to 1.4.1"}, 20s)) << r.error();
    auto quit = p.quit(90s);  // an ASan program under load takes its time to end
    ASSERT_TRUE(quit) << quit.error();
    EXPECT_EQ(*quit, 0) << p.log();
  }

  // The start after that is 1.4.1 again and says nothing.
  auto launched = desk.launch();
  ASSERT_TRUE(launched) << launched.error();
  Program& p = **launched;
  auto r = p.wait_shown(kMain, true, kFirstScreen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Email me a code"}, kFirstScreen)) << r.error();
  EXPECT_FALSE(p.wait_for(kMain, Text{"Updated to"}, 3s)) << "announced twice";
  auto had = p.labels_had(kMain);
  ASSERT_TRUE(had) << had.error();
  EXPECT_TRUE(std::none_of(had->begin(), had->end(), [](const std::string& l) { return l.starts_with("Updated to"); }))
      << "announced twice: " << ::testing::PrintToString(*had);
  EXPECT_EQ(count(desk.stand_in().requests(), "/updates/velmora-1.4.1"), 1u) << "nothing newer to fetch";
  auto quit = p.quit(90s);  // an ASan program under load takes its time to end
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
