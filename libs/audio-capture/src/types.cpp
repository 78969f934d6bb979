#include "vl/capture/types.hpp"

#include <array>

namespace vl::capture {

std::string_view source_text(CaptureSource source) {
  return source == CaptureSource::Mic ? "Mic" : "System";
}

CaptureSource event_source(const CaptureEvent& event) {
  return std::visit([](const auto& e) { return e.source; }, event);
}

std::string CaptureError::text() const {
  static constexpr std::array<std::string_view, 4> prefixes = {"no device: ", "audio backend: ", "format: ", "io: "};
  std::string out(prefixes[static_cast<std::size_t>(kind)]);
  out += message;
  return out;
}

}  // namespace vl::capture
