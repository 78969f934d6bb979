// A desktop benchmark's failed step. It is thrown, not exited on, so that on the way out to main
// every owner stops what it started (the program, the stand-in, the compositor and window manager,
// Xvfb, the PulseAudio daemon, a peer), as it does when the benchmark ends well.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace vl::bench {

struct Failed {
  std::string what;
};

[[noreturn]] inline void fail(std::string what) { throw Failed{std::move(what)}; }

// main's body: its status, or 1 with "<name>: <what failed>" once everything it started has
// stopped. Any other exception is caught as well: one escaping main would end the benchmark
// without running a destructor.
template <class Body>
int run_main(const char* name, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const Failed& f) {
    std::fprintf(stderr, "%s: %s\n", name, f.what.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  }
  return 1;
}

}  // namespace vl::bench
