// Runs every registered benchmark, then prints one ratio line per registered pair.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio.hpp"

namespace vl::bench {
namespace {

// Both names must equal the full benchmark names, with any argument or iteration suffix, since
// they are looked up exactly.
struct Pair {
  std::string label;
  std::string ours;
  std::string peer;
};

std::vector<Pair>& pairs() {
  // Built on the first call, so a ratio can be added from a static initializer in another source
  // file, before main runs.
  static std::vector<Pair> registered;
  return registered;
}

// The console output as usual, plus the CPU time per iteration of every plain run.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as means are left out; with repetitions, the last one overwrites the
      // earlier times.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

void add_ratio(std::string label, std::string ours, std::string peer) {
  pairs().push_back({std::move(label), std::move(ours), std::move(peer)});
}

}  // namespace vl::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vl::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& times = reporter.times();
  for (const auto& pair : vl::bench::pairs()) {
    const auto ours = times.find(pair.ours);
    const auto peer = times.find(pair.peer);
    // A benchmark left out by a filter has no time, so its pair prints nothing.
    if (ours == times.end() || peer == times.end() || ours->second <= 0) continue;
    // Peer over ours, so higher is better for ours: 50 against a peer's 100 prints 2.00x. Both
    // must report in the same time unit.
    std::printf("ratio: %s: %.2fx\n", pair.label.c_str(), peer->second / ours->second);
  }
  return 0;
}
