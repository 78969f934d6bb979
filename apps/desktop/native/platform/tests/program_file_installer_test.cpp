// Installing an update over the program's own file in a folder of the test's own.

#include "vl/platform/linux/program_file_installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ProgramFileInstaller, ReplacesTheFileWholeWithItsPermissions) {
  testing::TempDir dir;
  const fs::path program = dir.path() / "velmora";
  std::ofstream(program) << "old program";
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A running program keeps the file it was started from: the new one takes the name, not the file.
  const int running = ::open(program.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);

  ProgramFileInstaller installer(program);
  ASSERT_TRUE(installer.install(bytes("new program, version 0.1.34")));
  EXPECT_EQ(read(program), "new program, version 0.1.34");
  EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  char old[32] = {};
  EXPECT_EQ(::pread(running, old, sizeof old, 0), 11);
  EXPECT_STREQ(old, "old program");
  ::close(running);
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path(), program) << "nothing staged left";
}

TEST(ProgramFileInstaller, RefusalsKeepTheOldProgram) {
  testing::TempDir dir;
  auto missing = ProgramFileInstaller(dir.path() / "gone" / "velmora").install(bytes("new"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the update cannot be installed: reading " + (dir.path() / "gone" / "velmora").string() +
                                 ": No such file or directory (os error 2)");

  // A folder where the program should be: the staged file is written, and the rename over it fails.
  fs::create_directory(dir.path() / "folder");
  const fs::path as_file = dir.path() / "folder" / "velmora";
  fs::create_directory(as_file);
  auto refused = ProgramFileInstaller(as_file).install(bytes("new"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the update cannot be installed: replacing " + as_file.string())) << refused.error();
  EXPECT_TRUE(fs::is_directory(as_file));
  for (const auto& entry : fs::directory_iterator(dir.path() / "folder")) EXPECT_EQ(entry.path(), as_file) << "nothing staged left";
}

}  // namespace
}  // namespace vl::platform
