#pragma once
// A private X server for tests and benchmarks: Xvfb on a display number it picks itself, reachable
// only through its local socket, stopped by its process id when the object goes.

#include <sys/types.h>

#include <expected>
#include <string>

namespace vl::shell::testing {

class Xvfb {
 public:
  // Starts the server and points DISPLAY at it. Also sets what WebKitGTK needs to run in a test
  // machine's container: software GL, and no web-process sandbox when running as root.
  static std::expected<Xvfb, std::string> start(int width = 1280, int height = 800);
  Xvfb(Xvfb&& o) noexcept : pid_(o.pid_), display_(std::move(o.display_)) { o.pid_ = -1; }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  Xvfb& operator=(Xvfb&&) = delete;
  ~Xvfb();

  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vl::shell::testing
