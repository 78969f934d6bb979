// parse_server_message (read, convert, validate) against nlohmann::json::parse of the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "corpus.hpp"
#include "ratio.hpp"
#include "vl/protocol/pages.hpp"
#include "vl/protocol/read.hpp"

namespace vl::bench {
namespace {

// Parsing, conversion and validation are all timed, and so is destroying the message at the end of
// each pass.
void ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto message = protocol::parse_server_message(text);
    // Marks the run as failed, so a refused text yields an error and not a time.
    if (!message) state.SkipWithError(message.error().c_str());
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Builds a generic document without checking it against the protocol, so it does less than ours;
// malformed text would throw.
void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The initializer runs before main, as add_ratio requires.
const bool registered = [] {
  for (const CorpusEntry& entry : corpus()) {
    const std::string text = protocol::serialize_server_message(entry.message);
    const std::string name = "parse/" + entry.name;
    const std::string nlohmann_name = "nlohmann_parse/" + entry.name;
    // The benchmark keeps its own copy of the text, which outlives this loop pass.
    benchmark::RegisterBenchmark(name.c_str(), ours, text);
    benchmark::RegisterBenchmark(nlohmann_name.c_str(), nlohmann_parse, text);
    add_ratio("parse_server_message vs nlohmann::json::parse, " + entry.name, name, nlohmann_name);
  }
  return true;
}();

}  // namespace
}  // namespace vl::bench
