/*
 * Records this process's own arguments and executable path, and replaces the running program in
 * place through execv.
 */
#include "vl/platform/linux/unix_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vl::platform {

UnixProcess::UnixProcess() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) start_.args.push_back(arg);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the first argument stands in, or an empty path without one.
  start_.path = ec ? (start_.args.empty() ? std::string() : start_.args.front()) : exe.string();
}

std::string UnixProcess::replace(const ProgramStart& next) {
  std::vector<char*> argv;
  for (const auto& s : next.args) argv.push_back(const_cast<char*>(s.c_str()));
  // With no arguments given, the path serves as argv[0].
  if (argv.empty()) argv.push_back(const_cast<char*>(next.path.c_str()));
  argv.push_back(nullptr);
  ::execv(next.path.c_str(), argv.data());
  // Reached only when execv fails, as success never returns.
  return std::strerror(errno);
}

}  // namespace vl::platform
