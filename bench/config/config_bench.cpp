// config_bench: what one asset request costs the shell. Our side serves the largest script of the
// embedded pages (slot lookup, brotli decompression into a new buffer); the peer reads the same
// uncompressed bytes from a file in the page cache. Also reports the table's compressed size
// against the pages' uncompressed total.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <vl/assets/web.hpp>
#include <vl/config/assets.hpp>
#include <vl/config/context.hpp>

namespace {

namespace fs = std::filesystem;
using vl::config::Bytes;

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

const std::string& script_key() {
  static const std::string key = largest_script();
  return key;
}

const fs::path& script_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("vl-config-bench-" + std::to_string(::getpid()) + ".js");
    const Bytes bytes = *table().get(script_key());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ServeFromTable(benchmark::State& state) {
  const std::string policy = vl::config::built_in_config()->csp;
  for (auto _ : state) {
    auto served = vl::config::serve(table(), script_key(), policy);
    benchmark::DoNotOptimize(served->body.data());
  }
}

void BM_ReadFromFile(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(script_file(), std::ios::binary);
    Bytes bytes(static_cast<std::size_t>(fs::file_size(script_file())));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
}

BENCHMARK(BM_ServeFromTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFromFile)->Unit(benchmark::kMicrosecond);

class Collector final : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::error_code ignored;
  const std::uintmax_t script_size = fs::file_size(script_file(), ignored);
  fs::remove(script_file(), ignored);

  std::size_t stored = 0, size = 0, count = 0;
  table().for_each([&](const vl::config::StoredAsset& asset) {
    stored += asset.stored.size();
    size += asset.size;
    ++count;
  });
  const auto& s = collector.seconds;
  if (s.contains("BM_ServeFromTable") && s.contains("BM_ReadFromFile")) {
    std::printf("ratio: serving %s (%zu bytes) from the table / reading it from a file = %.2f\n",
                script_key().c_str(), static_cast<std::size_t>(script_size),
                s.at("BM_ServeFromTable") / s.at("BM_ReadFromFile"));
  }
  std::printf("ratio: table size / uncompressed pages = %.3f (%zu / %zu bytes, %zu assets)\n",
              static_cast<double>(stored) / static_cast<double>(size), stored, size, count);
  benchmark::Shutdown();
}
