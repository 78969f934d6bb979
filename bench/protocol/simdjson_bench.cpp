// simdjson's DOM parse of the texts read_bench.cpp reads, against parse_server_message there.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "corpus.hpp"
#include "ratio.hpp"
#include "vl/protocol/pages.hpp"

namespace vl::bench {
namespace {

// The parser lives outside the loop, so its buffers are reused from pass to pass; each document
// points into them and holds only until the next parse.
void simdjson_parse(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so it gets a padded copy, made once before timing
  // starts.
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    auto document = parser.parse(padded);
    if (document.error()) state.SkipWithError("simdjson refused the text");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  for (const CorpusEntry& entry : corpus()) {
    const std::string text = protocol::serialize_server_message(entry.message);
    const std::string simdjson_name = "simdjson_parse/" + entry.name;
    benchmark::RegisterBenchmark(simdjson_name.c_str(), simdjson_parse, text);
    // "parse/" plus the entry name must match what read_bench.cpp registers.
    add_ratio("parse_server_message vs simdjson dom parse, " + entry.name, "parse/" + entry.name, simdjson_name);
  }
  return true;
}();

}  // namespace
}  // namespace vl::bench
