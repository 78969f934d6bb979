// The launcher as it is installed: a copy of it in a folder of its own, beside a stand-in of the
// program (a shell script that writes down how it was started), run in a working folder of the
// test's choosing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl/platform/linux/unix_instance.hpp"

namespace {

namespace fs = std::filesystem;
using vl::platform::Handover;

// Writes its pid, its working folder and its arguments one a line, then ends with status 3.
constexpr const char* kStandIn = R"(#!/bin/sh
{ echo "$$"; pwd -P; for a in "$@"; do printf '%s\n' "$a"; done; } > "$(dirname "$0")/started"
exit 3
)";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Install {
  fs::path root;
  fs::path folder;  // the launcher and the program
  fs::path work;    // where the launcher is started
  fs::path run;     // the runtime folder
  fs::path launcher;

  Install() {
    std::string tmpl = "/tmp/vl-launcher-test.XXXXXX";
    root = fs::canonical(mkdtemp(tmpl.data()));
    folder = root / "opt dir";
    work = root / "work";
    run = root / "run";
    fs::create_directories(folder);
    fs::create_directories(work);
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    launcher = folder / "velmora";
    fs::copy_file(VL_LAUNCHER, launcher);
  }
  ~Install() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void program(const std::string& text, fs::perms perms = fs::perms::owner_all) const {
    std::ofstream(folder / "velmora-app") << text;
    fs::permissions(folder / "velmora-app", perms);
  }

  struct Ended {
    pid_t pid = -1;
    int status = -1;  // the exit status, or -1
    std::string err;
  };

  // Runs the launcher with `args` in `work`, XDG_RUNTIME_DIR set to `runtime` (unset when none).
  // Everything the child needs is made before the fork: a channel's thread may be running.
  Ended start(const std::vector<std::string>& args, std::optional<fs::path> runtime) const {
    const fs::path err = root / "stderr";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) continue;
      env.emplace_back(*e);
    }
    if (runtime) env.push_back("XDG_RUNTIME_DIR=" + runtime->string());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(const_cast<char*>(launcher.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Ended out;
    out.pid = ::fork();
    if (out.pid == 0) {
      if (::chdir(work.c_str()) != 0 || ::dup2(err_fd, STDERR_FILENO) < 0) ::_exit(90);
      ::execve(launcher.c_str(), argv.data(), envp.data());
      ::_exit(91);
    }
    ::close(err_fd);
    int status = 0;
    if (out.pid > 0 && ::waitpid(out.pid, &status, 0) == out.pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    out.err = read_file(err);
    return out;
  }

  fs::path started() const { return folder / "started"; }
};

TEST(Launcher, StartsTheProgramBesideItInItsOwnPlaceWhenNoInstanceRuns) {
  struct Case {
    const char* name;
    bool runtime;          // XDG_RUNTIME_DIR set
    bool stale_socket;     // an instance folder with a socket nobody listens on
  };
  for (const Case& c : {Case{"no runtime folder", false, false}, Case{"no instance folder", true, false},
                        Case{"a socket left behind", true, true}}) {
    SCOPED_TRACE(c.name);
    Install install;
    install.program(kStandIn);
    if (c.stale_socket) {
      // A channel claimed and given up leaves nothing; a program that crashed leaves its socket.
      const fs::path dir = install.run / "app.velmora.desktop";
      fs::create_directory(dir);
      fs::permissions(dir, fs::perms::owner_all);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, (dir / "instance").c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    auto ended = install.start({"velmora://auth/callback?code=a b", "--second", ""},
                               c.runtime ? std::optional(install.run) : std::nullopt);
    EXPECT_EQ(ended.status, 3) << "the program's own status: it took the launcher's place\n" << ended.err;
    EXPECT_EQ(read_file(install.started()), std::to_string(ended.pid) + "\n" + install.work.string() +
                                                "\nvelmora://auth/callback?code=a b\n--second\n\n");
  }
}

TEST(Launcher, HandsItsArgumentsToTheRunningInstanceAndEnds) {
  Install install;
  install.program(kStandIn);
  std::vector<Handover> heard;  // written on the channel's thread, read once it has stopped
  vl::platform::UnixInstanceOptions options;
  options.folder = install.run / "app.velmora.desktop";
  auto first = vl::platform::claim_instance(options, {{"/usr/bin/velmora"}, "/"},
                                            [&](Handover h) { heard.push_back(std::move(h)); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<vl::platform::UnixInstanceChannel>>(*first));

  auto ended = install.start({"VELMORA://canvas/done?from=test"}, install.run);
  EXPECT_EQ(ended.status, 0) << ended.err;
  // The acknowledgement comes before the handler runs: it has run once the channel is given up.
  first->emplace<vl::platform::HandedOver>();
  EXPECT_EQ(heard,
            (std::vector<Handover>{{{install.launcher.string(), "VELMORA://canvas/done?from=test"}, install.work.string()}}));
  EXPECT_FALSE(fs::exists(install.started())) << "the program was not started";
}

TEST(Launcher, WithoutItsProgramSaysSoAndFails) {
  struct Case {
    const char* name;
    std::optional<fs::perms> program;  // none: no file
    int status;
    std::string text;
  };
  for (const Case& c : {Case{"no program file", std::nullopt, 127, "No such file or directory"},
                        Case{"a program file that cannot run", fs::perms::owner_read | fs::perms::owner_write, 126,
                             "Permission denied"}}) {
    SCOPED_TRACE(c.name);
    Install install;
    if (c.program) install.program(kStandIn, *c.program);
    auto ended = install.start({"velmora://canvas/done"}, install.run);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.err, "velmora: cannot start the program " + (install.folder / "velmora-app").string() + ": " +
                             c.text + "\n");
    EXPECT_FALSE(fs::exists(install.started()));
  }
}

}  // namespace
