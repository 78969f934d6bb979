#include "vl/app/deep_links.hpp"

#include <mutex>

#include "vl/app/main_window.hpp"
#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"

namespace vl::app {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The current link is read by the page's get_current on the main thread and written by a later
// start's hand-over, which may arrive on another thread.
std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

void set_current(shell::App& app, std::string link) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return;
  std::lock_guard g(current_mutex());
  state->current = std::move(link);
}

}  // namespace

std::optional<std::string> read_link(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
  auto colon = out.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(out[i], i == 0)) return std::nullopt;
    out[i] = lower(out[i]);
  }
  // Spaces, controls and the characters no URL carries unescaped make it no URL at all.
  for (std::size_t i = colon + 1; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}') {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> link_in_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  if (args.size() < 2) return std::nullopt;
  auto link = read_link(args[1]);
  if (!link) return std::nullopt;
  std::string_view scheme = std::string_view(*link).substr(0, link->find(':'));
  for (const auto& s : schemes) {
    if (equal_ignoring_case(scheme, s)) return link;
  }
  return std::nullopt;
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, std::string_view) {
  if (auto* state = app.try_state<DeepLinkState>()) {
    if (auto link = link_in_arguments(args, state->schemes)) {
      set_current(app, *link);
      std::string payload = "[";
      json::write_string(payload, *link);
      payload += ']';
      (void)app.emit(kNewUrlEvent, std::move(payload));
    }
  }
  app.run_on_main([app]() mutable { (void)show_main(app); });
}

void on_deep_link(shell::App& app, const std::string& payload_json) {
  auto doc = json::read(payload_json);
  if (!doc || doc->root().kind() != json::Kind::array) return;
  std::vector<std::string> links;
  for (json::Value v : doc->root().elements()) {
    if (v.kind() != json::Kind::string) return;
    auto link = read_link(v.as_string());
    if (!link) return;
    links.push_back(std::move(*link));
  }
  for (const auto& link : links) {
    std::string_view text = link;
    auto cut = text.find("://");
    if (!equal_ignoring_case(cut == std::string_view::npos ? text : text.substr(0, cut), kProgramScheme)) continue;
    (void)show_main(app);
    std::string payload;
    json::write_string(payload, link);
    (void)app.emit_to("main", kLinkOpenedEvent, std::move(payload));
  }
}

void listen_for_deep_links(shell::App& app) {
  // The deep-link plugin is installed before any setup runs: without its state the program is broken.
  auto& state = app.state<DeepLinkState>();
  if (state.listening) return;
  state.listening = true;
  app.listen(std::string(kNewUrlEvent), [app](const std::string& payload) mutable { on_deep_link(app, payload); });
}

void record_launch_link(shell::App& app, const std::vector<std::string>& args) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return;
  if (auto link = link_in_arguments(args, state->schemes)) set_current(app, std::move(*link));
}

std::string current_links_json(shell::App& app) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return "null";
  std::lock_guard g(current_mutex());
  if (!state->current) return "null";
  std::string out = "[";
  json::write_string(out, *state->current);
  out += ']';
  return out;
}

}  // namespace vl::app
