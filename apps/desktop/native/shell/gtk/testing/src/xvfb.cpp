/*
 * Starts a throwaway X server and ties its life to an object. The child is told to write its
 * display number into a pipe, the parent reads it up to the line feed, and a reply such as "99"
 * becomes DISPLAY ":99". The environment is set for the whole process, so start() has to run
 * before GTK opens its display.
 */
#include "vl/shell/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vl::shell::testing {

std::expected<Xvfb, std::string> Xvfb::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string fd = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early ends the read instead of using up
  // the wait.
  close(fds[1]);
  std::string number;
  // The server writes its display number once it accepts clients; a bound on the wait keeps a
  // broken machine from hanging the test.
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
    int ready = poll(&p, 1, 20000);
    if (ready <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::unexpected(std::string("Xvfb did not start"));
  }
  Xvfb x(pid, ":" + number);
  setenv("DISPLAY", x.display_.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  return x;
}

Xvfb::~Xvfb() {
  // A moved-from object holds -1, and kill(-1) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace vl::shell::testing
