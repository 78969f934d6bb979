// Stand-in until the protocol library's reader is on main: reads flat JSON objects of the few
// kinds the session task acts on. Replaced by parse_server_message.
#include "bridge.hpp"

#include <cctype>
#include <charconv>
#include <map>

namespace vl::client {

namespace p = vl::protocol;

namespace {

std::expected<std::map<std::string, std::string>, std::string> flat_object(std::string_view t) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  auto ws = [&] {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  };
  auto string = [&]() -> std::optional<std::string> {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    std::string s;
    for (++i; i < t.size() && t[i] != '"'; ++i) {
      if (t[i] == '\\' && i + 1 < t.size()) ++i;
      s += t[i];
    }
    if (i >= t.size()) return std::nullopt;
    ++i;
    return s;
  };
  ws();
  if (i >= t.size() || t[i] != '{') return std::unexpected(std::string("expected an object"));
  ++i;
  for (;;) {
    ws();
    if (i < t.size() && t[i] == '}') break;
    auto key = string();
    ws();
    if (!key || i >= t.size() || t[i] != ':') return std::unexpected(std::string("malformed object"));
    ++i;
    ws();
    std::string value;
    if (auto s = string()) {
      value = *s;
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}') value += t[i++];
    }
    out[*key] = value;
    ws();
    if (i < t.size() && t[i] == ',') {
      ++i;
      continue;
    }
    if (i < t.size() && t[i] == '}') break;
    return std::unexpected(std::string("malformed object"));
  }
  return out;
}

std::uint64_t number(const std::string& s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

std::expected<p::ServerMessage, std::string> read_server_text(std::string_view text) {
  auto fields = flat_object(text);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto& f = *fields;
  const std::string type = f["type"];
  if (type == "state") {
    return p::State{f["role"] == "listener" ? p::SessionRole::listener : p::SessionRole::source, f["session_id"],
                    number(f["timeline_offset_ms"])};
  }
  if (type == "ack") return p::Ack{number(f["at_ms"])};
  if (type == "ended") return p::Ended{};
  if (type == "card") {
    p::Card card;
    card.trigger = f["trigger"] == "assist" ? p::CardTrigger::assist : p::CardTrigger::name;
    return card;
  }
  if (type == "assist_empty") return p::AssistEmpty{};
  if (type == "catch_up_result") return p::CatchUpResult{};
  if (type == "catch_up_empty") return p::CatchUpEmpty{};
  if (type == "suggest_result") return p::SuggestResult{};
  if (type == "suggest_empty") return p::SuggestEmpty{};
  if (type == "kept_going") return p::KeptGoing{};
  return std::unexpected("unknown variant `" + type + "`");
}

}  // namespace vl::client
