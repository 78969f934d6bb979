/*
 * Writes a start's arguments and working folder as one JSON object and reads such an object back,
 * giving nothing unless both are there with the right types.
 */
#include "vl/platform/handover.hpp"

#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"

namespace vl::platform {

std::string handover_json(const Handover& h) {
  std::string out = "{\"args\":[";
  for (std::size_t i = 0; i < h.args.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, h.args[i]);
  }
  out += "],\"cwd\":";
  json::write_string(out, h.cwd);
  out += '}';
  return out;
}

std::optional<Handover> read_handover(std::string_view text) {
  auto doc = json::read(text);
  if (!doc || doc->root().kind() != json::Kind::object) return std::nullopt;
  std::optional<Handover> out(std::in_place);
  bool args = false, cwd = false;
  // Keys other than these two are skipped, so a sender may add more.
  for (auto [key, value] : doc->root().members()) {
    if (key == "args") {
      if (value.kind() != json::Kind::array) return std::nullopt;
      for (json::Value a : value.elements()) {
        if (a.kind() != json::Kind::string) return std::nullopt;
        out->args.emplace_back(a.as_string());
      }
      args = true;
    } else if (key == "cwd") {
      if (value.kind() != json::Kind::string) return std::nullopt;
      out->cwd = std::string(value.as_string());
      cwd = true;
    }
  }
  // The flags tell a missing key from an empty value: {"args":[],"cwd":""} passes, {"args":["v"]}
  // does not.
  if (!args || !cwd) return std::nullopt;
  return out;
}

}  // namespace vl::platform
