/*
 * Lookup helpers for the device layer: the storage size of a sample format, and the readable text
 * of a stream condition. An error's text is its own message when it carries one, otherwise the
 * fixed sentence for its condition.
 */
#include "vl/capture/device_layer.hpp"

#include <array>

namespace vl::capture {

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I24:
    // The 24-bit formats count as 4 bytes, not 3: each sample fills a 32-bit slot.
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
    case SampleFormat::Other:
      break;
  }
  // 0 means the size is unknown, so check for it before dividing a buffer length by the result.
  return 0;
}

std::string_view condition_sentence(StreamCondition condition) {
  // Indexed by the condition's numeric value with no range check, so the order and count here must
  // follow the enum, whose values must stay within 0 to 13.
  static constexpr std::array<std::string_view, 14> sentences = {
      "The audio route changed. The stream was automatically rerouted to a different device.",
      "The requested audio device is not available. It may have been disconnected.",
      "The stream configuration is no longer valid and must be rebuilt.",
      "A buffer underrun or overrun occurred.",
      "The requested device is temporarily busy. Another application or stream may be using it.",
      "The requested audio host is not available. The subsystem or daemon may not be installed or running.",
      "Invalid input or argument.",
      "Permission denied. Grant the required access and retry.",
      "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
      "glitches under load.",
      "An OS resource limit was reached. Freeing resources and retrying may succeed.",
      "The requested stream configuration is not supported by the device.",
      "The requested operation is not supported.",
      "The audio backend returned an unclassified error.",
      "An error occurred.",
  };
  return sentences[static_cast<std::size_t>(condition)];
}

std::string StreamError::text() const {
  // A message that is present wins even if its text is empty.
  if (message) return *message;
  return std::string(condition_sentence(condition));
}

}  // namespace vl::capture
