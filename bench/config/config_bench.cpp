// config_bench: what one asset request costs the shell. Our side serves the largest script of the
// embedded pages (slot lookup, brotli decompression into a new buffer); the peer reads the same
// uncompressed bytes from a file in the page cache. The lookup alone (every key once) is measured
// against a standard hash map over the same keys. Also reports the table's compressed size against
// the pages' uncompressed total.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <vl/assets/web.hpp>
#include <vl/config/assets.hpp>
#include <vl/config/context.hpp>

namespace {

namespace fs = std::filesystem;
using vl::config::Bytes;

// Built on the first call and kept for the whole process, so the benchmarks and main's totals all
// read the same table.
const vl::config::EmbeddedAssets& table() {
  static const vl::config::EmbeddedAssets assets{vl::assets::web()};
  return assets;
}

std::string largest_script() {
  std::string key;
  std::size_t size = 0;
  table().for_each([&](const vl::config::StoredAsset& asset) {
    if (asset.key.ends_with(".js") && asset.size > size) {
      key = asset.key;
      size = asset.size;
    }
  });
  return key;
}

// Kept after the first call, so the scan over the table is not repeated in each timed iteration.
const std::string& script_key() {
  static const std::string key = largest_script();
  return key;
}

// The first call decompresses the script and writes it out; later calls only return the path. The
// process id in the name keeps runs side by side from sharing a file, and main removes it at the
// end.
const fs::path& script_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("vl-config-bench-" + std::to_string(::getpid()) + ".js");
    const Bytes bytes = *table().get(script_key());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader can open the path.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ServeFromTable(benchmark::State& state) {
  // Fetched before the loop, so building the configuration is not part of the time.
  const std::string policy = vl::config::built_in_config()->csp;
  for (auto _ : state) {
    auto served = vl::config::serve(table(), script_key(), policy);
    benchmark::DoNotOptimize(served->body.data());
  }
}

void BM_ReadFromFile(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(script_file(), std::ios::binary);
    // Opening the file, asking its size and making a new buffer are all timed, as the table's side
    // also fills a new buffer for each request.
    Bytes bytes(static_cast<std::size_t>(fs::file_size(script_file())));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
}

std::vector<std::string> all_keys() {
  std::vector<std::string> keys;
  table().for_each([&](const vl::config::StoredAsset& asset) { keys.emplace_back(asset.key); });
  return keys;
}

// One iteration looks up all the keys, so the reported time is for a whole pass and not for one
// lookup.
void BM_FindInTable(benchmark::State& state) {
  const std::vector<std::string> keys = all_keys();
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(table().find(key));
  }
}

void BM_FindInHashMap(benchmark::State& state) {
  const std::vector<std::string> keys = all_keys();
  // The map's keys are views into the strings of keys, which must therefore stay unchanged for as
  // long as the map is used.
  std::unordered_map<std::string_view, std::size_t> map;
  for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(map.find(key));
  }
}

// Medians of five runs: the ratios hold up on a machine that is busy with other work.
BENCHMARK(BM_ServeFromTable)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
// Needs the same unit as BM_ServeFromTable, since main divides the two medians without converting
// them.
BENCHMARK(BM_ReadFromFile)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FindInTable)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FindInHashMap)->Repetitions(5)->ReportAggregatesOnly();

class Collector final : public benchmark::ConsoleReporter {
 public:
  // Median real time per iteration by function name, in the unit its benchmark was registered
  // with: microseconds for serving and reading, the library's default for the lookups.
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The function name leaves out suffixes such as the repetition count, so main can look a
      // result up by the plain name.
      if (run.aggregate_name == "median") seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::error_code ignored;
  // Must come before the removal. If a filter skipped the file benchmark, this call is what writes
  // the file.
  const std::uintmax_t script_size = fs::file_size(script_file(), ignored);
  fs::remove(script_file(), ignored);

  std::size_t stored = 0, size = 0, count = 0;
  table().for_each([&](const vl::config::StoredAsset& asset) {
    stored += asset.stored.size();
    size += asset.size;
    ++count;
  });
  const auto& s = collector.seconds;
  // A benchmark filter can leave out either half of a pair; the ratio is then skipped, as at()
  // would throw.
  if (s.contains("BM_ServeFromTable") && s.contains("BM_ReadFromFile")) {
    std::printf("ratio: serving %s (%zu bytes) from the table / reading it from a file = %.2f\n",
                script_key().c_str(), static_cast<std::size_t>(script_size),
                s.at("BM_ServeFromTable") / s.at("BM_ReadFromFile"));
  }
  if (s.contains("BM_FindInTable") && s.contains("BM_FindInHashMap")) {
    std::printf("ratio: finding every key in the table / in a standard hash map = %.2f\n",
                s.at("BM_FindInTable") / s.at("BM_FindInHashMap"));
  }
  std::printf("ratio: table size / uncompressed pages = %.3f (%zu / %zu bytes, %zu assets)\n",
              static_cast<double>(stored) / static_cast<double>(size), stored, size, count);
  benchmark::Shutdown();
}
