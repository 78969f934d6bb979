#pragma once
// The microphone commands answer later, from the blocking pool; these wait for that answer.

#include <expected>
#include <future>
#include <string>

#include "vl/commands/microphones.hpp"

namespace vl::commands {

inline std::expected<std::string, std::string> listed_by(shell::Runtime& runtime, capture::DeviceLayer& layer) {
  std::promise<std::expected<std::string, std::string>> answer;
  auto got = answer.get_future();
  microphones(runtime, layer, [&answer](std::expected<std::string, std::string> a) { answer.set_value(std::move(a)); });
  return got.get();
}
inline std::string probed_by(shell::Runtime& runtime, capture::DeviceLayer& layer) {
  std::promise<std::string> answer;
  auto got = answer.get_future();
  request_microphone(runtime, layer, [&answer](std::string a) { answer.set_value(std::move(a)); });
  return got.get();
}

}  // namespace vl::commands
