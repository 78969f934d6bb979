// The update end to end in a real process: a copy of the update drill checks, downloads, verifies
// and installs a signed release served over https on loopback, then restarts into it. The release
// is a small script that writes down the arguments it was started with.

#include <gtest/gtest.h>

#include <filesystem>

#include "update_server.hpp"
#include "vl/testing/spawn.hpp"

namespace vl::app {
namespace {

namespace fs = std::filesystem;
using updater::testing::read_file;
using updater::testing::write_file;

TEST(UpdateRestart, InstallsOverACopyOfTheProgramAndRunsIt) {
  testing::UpdateServer server;
  ASSERT_TRUE(server.keys.ready());
  const fs::path dir = server.keys.folder() / "install";
  fs::create_directories(dir);
  const fs::path program = dir / "velmora", ca = dir / "root.pem", marker = dir / "restarted", out = dir / "answers";
  fs::copy_file(VL_DRILL, program);
  write_file(ca, server.ca.root_pem());
  const std::string release = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
  server.publish("0.1.34", release);

  const std::string url = server.files.url("/latest.json");
  // Started by a link, as a sign-in's end starts the program: the restart leaves the link behind.
  const pid_t pid = vl::testing::spawn(
      {program.string(), "velmora://auth/callback?code=1", ca.string(), url, server.keys.configured_key()}, {},
      {dir / "log", &out});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(vl::testing::succeeded(pid)) << read_file(out) << read_file(dir / "log");

  EXPECT_EQ(read_file(marker), ca.string() + " " + url + " " + server.keys.configured_key() + "\n")
      << "the restart ran the installed program with the same arguments but the link\n" << read_file(out);
  EXPECT_EQ(read_file(program), release);
  EXPECT_EQ(fs::status(program).permissions(), fs::status(VL_DRILL).permissions());
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora.update-")) << "left staged: " << entry.path();
  }
  EXPECT_EQ(server.files.requests("/velmora"), 1u);
}

}  // namespace
}  // namespace vl::app
