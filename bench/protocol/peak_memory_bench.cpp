// The peak memory of reading two 16 MiB frames with parse_server_message and with
// nlohmann::json::parse, counted by the operator new of this program (malloc's usable sizes, as
// glibc reports them).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "vl/protocol/read.hpp"

namespace {

// Live and peak bytes, as malloc sizes them, counted only while a peak is measured so that the
// timed benchmarks (ours and the peers alike) pay nothing for it.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (!g_counting.load(std::memory_order_relaxed)) return p;
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace vl::bench {
namespace {

// Frames of about 16 MiB: small integers under a key the message does not declare (kept, then
// ignored), and a text made only of escapes.
std::string integer_frame() {
  std::string text = R"({"type":"ack","at_ms":5,"x":[)";
  for (unsigned i = 0; text.size() < (16u << 20); ++i) {
    text += static_cast<char>('0' + i % 10);
    text += ',';
  }
  text += "0]}";
  return text;
}

std::string escape_frame() {
  std::string text = R"({"type":"notes","outline":")";
  while (text.size() < (16u << 20)) text += R"(\n\"\u00e9\\\ud83d\ude00)";
  text += "\"}";
  return text;
}

// Peak bytes allocated while `parse` reads `text` and holds its result, over the text's size.
template <class Parse>
void peak_memory(benchmark::State& state, const std::string& text, Parse parse) {
  double times = 0;
  for (auto _ : state) {
    // Starts high enough that frees of older blocks cannot take it below zero.
    constexpr std::size_t kBase = std::size_t{1} << 60;
    g_live.store(kBase);
    g_peak.store(kBase);
    g_counting.store(true);
    {
      auto result = parse(text);
      benchmark::DoNotOptimize(result);
    }
    g_counting.store(false);
    times = static_cast<double>(g_peak.load() - kBase) / static_cast<double>(text.size());
  }
  state.counters["x_input"] = times;
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}

const bool registered = [] {
  const auto parse = [](const std::string& text) { return protocol::parse_server_message(text); };
  const auto nlohmann_document = [](const std::string& text) { return nlohmann::json::parse(text); };
  for (const auto& [frame, text] :
       {std::pair{"int_array_16MiB", integer_frame()}, std::pair{"escapes_16MiB", escape_frame()}}) {
    benchmark::RegisterBenchmark((std::string("peak_memory/parse/") + frame).c_str(), [text,
                                                                                       parse](benchmark::State& state) {
      peak_memory(state, text, parse);
    })->Iterations(1);
    benchmark::RegisterBenchmark(
        (std::string("peak_memory/nlohmann_parse/") + frame).c_str(),
        [text, nlohmann_document](benchmark::State& state) { peak_memory(state, text, nlohmann_document); })
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace vl::bench
