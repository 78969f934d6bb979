#include "vl/recorder/options.hpp"

#include <array>
#include <map>
#include <string_view>

#include "vl/json/convert.hpp"

namespace vl::recorder {
namespace {

using json::Kind;
using json::Status;
using json::Value;

constexpr std::array<std::string_view, 2> kVenues{"room", "video-call"};
constexpr std::array<std::string_view, 2> kPresets{"built-in", "default"};
constexpr std::array<std::string_view, 7> kKeys{"venue",     "microphone", "sessionUrl", "sessionToken",
                                                 "lectureId", "sessionId",  "keys"};
constexpr std::string_view kRecord = "struct CaptureOptions";
constexpr std::string_view kTokenStandIn = "***";

// What a message may say of a value without showing it.
std::string_view kind_word(Value value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::uint:
    case Kind::sint: return "integer";
    case Kind::number: return "floating point";
    case Kind::string: return "string";
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

// Reads the fields while keeping the session token out of every message: a message about a string
// that may be the token read from the wrong place shows a stand-in instead. In the object form that
// is a string equal to the token's value; in the array form, whose elements carry no names, a
// token in the wrong position cannot be told from other texts, so no string is shown there.
class Reader {
 public:
  // `token`: the token's text (object form); none: hide every string (array form).
  explicit Reader(std::optional<std::string_view> token, bool hide_all_strings)
      : token_(token), hide_all_strings_(hide_all_strings) {}

  Status read(std::size_t field, Value value, CaptureOptions& out) const {
    switch (field) {
      case 0: return read_venue(value, out.venue);
      case 1: return read_microphone(value, out.microphone);
      case 2: return json::read_text(value, out.session_url);
      case 3:
        if (value.kind() != Kind::string) return std::unexpected(json::invalid_type(kind_word(value), "a string"));
        out.session_token.assign(value.as_string());
        return {};
      case 4: return json::read_text(value, out.lecture_id);
      case 5: return json::read_text(value, out.session_id);
      default: return read_keys(value, out.keys);
    }
  }

 private:
  bool is_token(std::string_view text) const {
    if (hide_all_strings_) return true;
    return token_ && !token_->empty() && text == *token_;
  }
  bool is_token(Value value) const { return value.kind() == Kind::string && is_token(value.as_string()); }

  // The name an enumeration's error would quote: the string, or the one key of the object form.
  static std::optional<std::string_view> variant_name(Value value) {
    if (value.kind() == Kind::string) return value.as_string();
    if (value.kind() != Kind::object || value.size() != 1) return std::nullopt;
    for (auto [key, member] : value.members()) return key;
    return std::nullopt;
  }

  Status read_venue(Value value, Venue& out) const {
    auto ok = json::read_enum(value, out, kVenues, json::UnitForm::null_only);
    if (ok) return ok;
    if (const auto name = variant_name(value); name && is_token(*name)) {
      return std::unexpected(json::unknown_variant(kTokenStandIn, kVenues));
    }
    return ok;
  }

  static Status read_microphone(Value value, Microphone& out) {
    MicrophonePreset preset{};
    if (json::read_enum(value, preset, kPresets, json::UnitForm::null_only)) {
      out = preset;
      return {};
    }
    if (value.kind() == Kind::object) {
      for (auto [key, member] : value.members()) {
        if (key == "deviceId" && member.kind() == Kind::string) {
          out = MicrophoneDevice{std::string(member.as_string())};
          return {};
        }
      }
    }
    return std::unexpected(std::string("data did not match any variant of untagged enum Microphone"));
  }

  Status read_keys(Value value, std::optional<keys::LectureKeys>& out) const {
    if (value.is_null()) return {};
    if (is_token(value)) {  // a string is never a LectureKeys
      return std::unexpected(json::invalid_type(json::describe_string(kTokenStandIn), "struct LectureKeys"));
    }
    auto keys = keys::read_lecture_keys(value);
    if (!keys) return std::unexpected(keys.error());
    out = std::move(*keys);
    return {};
  }

  std::optional<std::string_view> token_;
  bool hide_all_strings_;
};

std::optional<std::string_view> text_of(Value value) {
  if (value.kind() != Kind::string) return std::nullopt;
  return value.as_string();
}

// The last line of defence: whatever a message quotes, the token's text never reaches it.
std::string conceal(std::string message, std::optional<std::string_view> token) {
  if (!token || token->empty()) return message;
  for (std::size_t at = message.find(*token); at != std::string::npos; at = message.find(*token, at)) {
    message.replace(at, token->size(), kTokenStandIn);
    at += kTokenStandIn.size();
  }
  return message;
}

std::expected<CaptureOptions, std::string> read_object(Value value) {
  // The last of a repeated key counts, and keys are read in sorted byte order.
  std::map<std::string_view, Value> members;
  for (auto [key, member] : value.members()) members.insert_or_assign(key, member);
  auto token = members.find("sessionToken");
  const auto token_text = token == members.end() ? std::nullopt : text_of(token->second);
  Reader reader(token_text, false);

  CaptureOptions out;
  std::array<bool, kKeys.size()> seen{};
  for (auto [key, member] : members) {
    std::size_t field = 0;
    while (field < kKeys.size() && kKeys[field] != key) ++field;
    if (field == kKeys.size()) continue;
    seen[field] = true;
    if (auto ok = reader.read(field, member, out); !ok) return std::unexpected(conceal(ok.error(), token_text));
  }
  for (std::size_t field = 0; field + 1 < kKeys.size(); ++field) {
    if (!seen[field]) return std::unexpected(json::missing_field(kKeys[field]));
  }
  return out;
}

std::expected<CaptureOptions, std::string> read_array(Value value) {
  const std::size_t length = value.size();
  if (length < kKeys.size() - 1) {
    return std::unexpected(json::invalid_length(length, std::string(kRecord) + " with 7 elements"));
  }
  if (length > kKeys.size()) return std::unexpected(json::invalid_length(length, "fewer elements in array"));
  std::array<Value, kKeys.size()> elements{value, value, value, value, value, value, value};
  std::size_t n = 0;
  for (Value element : value.elements()) elements[n++] = element;
  Reader reader(std::nullopt, true);
  CaptureOptions out;
  for (std::size_t field = 0; field < length; ++field) {
    if (auto ok = reader.read(field, elements[field], out); !ok) return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace

std::expected<CaptureOptions, std::string> read_capture_options(Value value) {
  if (value.kind() == Kind::object) return read_object(value);
  if (value.kind() == Kind::array) return read_array(value);
  return std::unexpected(json::invalid_type(value, kRecord));
}

}  // namespace vl::recorder
