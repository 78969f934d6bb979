// serialize_server_message against nlohmann::json::dump of the same document, built beforehand from
// our own output so that both write the same members in the same order.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "corpus.hpp"
#include "ratio.hpp"
#include "vl/protocol/pages.hpp"

namespace vl::bench {
namespace {

void serialize(benchmark::State& state, const protocol::ServerMessage& message) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(128);  // as the forwarder does
    protocol::serialize_server_message(message, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void nlohmann_dump(benchmark::State& state, const nlohmann::ordered_json& document) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = document.dump();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

const bool registered = [] {
  for (const CorpusEntry& entry : corpus()) {
    const std::string ours = "serialize/" + entry.name;
    const std::string peer = "nlohmann_dump/" + entry.name;
    benchmark::RegisterBenchmark(ours.c_str(), serialize, entry.message);
    benchmark::RegisterBenchmark(peer.c_str(), nlohmann_dump,
                                 nlohmann::ordered_json::parse(protocol::serialize_server_message(entry.message)));
    add_ratio("serialize_server_message vs nlohmann::json::dump, " + entry.name, ours, peer);
  }
  return true;
}();

}  // namespace
}  // namespace vl::bench
