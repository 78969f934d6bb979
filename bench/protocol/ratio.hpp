#pragma once
// Pairs of benchmarks whose times main compares after the run.

#include <string>

namespace vl::bench {

// After the run, prints "ratio: {label}: {peer time / our time}x" (above 1: ours is faster).
// `ours` and `peer` are full benchmark names; call before main runs (from a static initializer).
void add_ratio(std::string label, std::string ours, std::string peer);

}  // namespace vl::bench
