// What a person, the desktop's link handler and the autostart entry start. It loads nothing of the
// desktop: when Velmora already runs for this user, the arguments and working folder go to it and
// this start ends with status 0; otherwise the program beside this file takes this process over
// with the same arguments. The program checks for a running instance once more as it starts, so
// two starts at once still end as one program.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vl/config/identity.hpp"
#include "vl/platform/linux/program_files.hpp"
#include "vl/platform/linux/unix_instance.hpp"

namespace {

namespace fs = std::filesystem;

// The exit statuses of a command that cannot be started, as shells use them.
constexpr int kProgramMissing = 127;
constexpr int kProgramNotRunnable = 126;

bool handed_over(const std::vector<std::string>& args) {
  auto folder = vl::platform::runtime_folder(std::string(vl::config::kIdentifier));
  if (!folder) return false;
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  vl::platform::UnixInstanceOptions options;
  options.folder = *folder;
  return vl::platform::hand_to_running_instance(options, {args, ec ? std::string() : cwd.string()});
}

}  // namespace

int main(int argc, char** argv) {
  if (handed_over(std::vector<std::string>(argv, argv + argc))) return 0;

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "velmora: cannot find its own file to start the program beside it: %s\n",
                 ec.message().c_str());
    return kProgramMissing;
  }
  const std::string program = (self.parent_path() / vl::platform::kProgramFile).string();
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  args[0] = const_cast<char*>(program.c_str());
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  const int error = errno;
  std::fprintf(stderr, "velmora: cannot start the program %s: %s\n", program.c_str(), std::strerror(error));
  return error == ENOENT ? kProgramMissing : kProgramNotRunnable;
}
