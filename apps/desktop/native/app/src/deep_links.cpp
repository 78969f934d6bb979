/*
 * Reads links from start arguments and events, rewrites them in one normal form and passes them on
 * to the page. read_link checks and escapes a link part by part. A later start goes through
 * on_second_instance, which stores the link, emits it as an event and shows the main window; the
 * listener set by listen_for_deep_links then sends links of the program's own scheme to the main
 * page. The link of the first start is only stored, for current_links_json to return. The stored
 * link lives in DeepLinkState and is guarded by one mutex.
 */
#include "vl/app/deep_links.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vl/app/main_window.hpp"
#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"

namespace vl::app {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A scheme starts with a letter; digits, plus, minus and dot are allowed from the second character
// on.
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

// Keeps the newest link only, and does nothing when the app has no deep-link state.
void set_current(shell::App& app, std::string link) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return;
  std::lock_guard g(current_mutex());
  state->current = std::move(link);
}

}  // namespace

namespace {

// What the URL writer escapes in each part of a link: the controls, DEL and every byte outside
// ASCII everywhere, and then the characters of each part's own set.
enum class Part : std::uint8_t { userinfo, opaque_host, path, query, fragment, opaque_path };

// The percent sign is in none of the sets, so an escape already in the link stays as it is: %20
// does not become %2520. Opaque hosts and opaque paths have no set of their own, so a space inside
// an opaque path is kept.
bool escaped_in(Part part, unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  std::string_view extra;
  switch (part) {
    case Part::opaque_host:
    case Part::opaque_path: return false;
    case Part::fragment: extra = " \"<>`"; break;
    case Part::query: extra = " \"#<>"; break;
    case Part::path: extra = " \"#<>?`{}"; break;
    case Part::userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

void write_escaped(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned, because a byte from 0x80 up could be negative as a char and would then index
    // outside kHex. The two UTF-8 bytes of é, C3 and A9, come out as %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if (!escaped_in(part, c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

// True when s is exactly that many dots, each written as "." or as %2e in either case. With dots =
// 2, ".%2E" matches and "..." does not, because a character is left over.
bool dot_segment(std::string_view s, int dots) {
  auto dot = [](std::string_view& t) {
    if (t.starts_with('.')) {
      t.remove_prefix(1);
      return true;
    }
    if (t.size() >= 3 && t[0] == '%' && t[1] == '2' && (t[2] == 'e' || t[2] == 'E')) {
      t.remove_prefix(3);
      return true;
    }
    return false;
  };
  for (int i = 0; i < dots; ++i) {
    if (!dot(s)) return false;
  }
  return s.empty();
}

// A path that begins with "/": its "." and ".." segments resolved, each segment escaped.
void write_path(std::string& out, std::string_view path) {
  // Used as a stack of views into path: a name is pushed and ".." pops one, so /a/b/../c leaves a
  // and c and is written as /a/c.
  std::vector<std::string_view> kept;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(0, slash);
    if (dot_segment(segment, 2)) {
      // A ".." at the root has nothing to remove and is dropped: /../a becomes /a.
      if (!kept.empty()) kept.pop_back();
      // An empty last segment keeps the closing slash, so /a/b/.. becomes /a/ and not /a.
      if (last) kept.emplace_back();
    } else if (dot_segment(segment, 1)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    // Must come before the step below: with no slash left, slash + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  for (auto segment : kept) {
    out += '/';
    write_escaped(out, segment, Part::path);
  }
}

// The characters no host of a link may hold.
bool forbidden_in_host(char c) {
  return c == '\0' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// True for empty text as well, which lets a missing port pass.
bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "//" and what follows, up to the path: user information, host and port, written back; none when
// it cannot be a link's authority.
std::optional<std::string> read_authority(std::string_view authority) {
  std::string out = "//";
  // The last @ ends the user information; earlier ones belong to it and are escaped, so a@b@host
  // becomes a%40b@host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    auto colon = info.find(':');
    write_escaped(out, info.substr(0, colon), Part::userinfo);
    // An empty password goes together with its colon: user:@host becomes user@host.
    if (colon != std::string_view::npos && colon + 1 < info.size()) {
      out += ':';
      write_escaped(out, info.substr(colon + 1), Part::userinfo);
    }
    if (!info.empty()) out += '@';
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // Brackets are handled first because the colons inside them do not start a port: [::1]:80 splits
  // into the host [::1] and the port 80.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    for (char c : host.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    // After the closing bracket there may be nothing or a port, but no other text.
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
    if (!port.empty()) port.remove_prefix(1);
    out += host;
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (char c : host) {
      if (forbidden_in_host(c)) return std::nullopt;
    }
    if (host.empty() && (colon != std::string_view::npos || !out.ends_with("//"))) return std::nullopt;
    write_escaped(out, host, Part::opaque_host);
  }
  // The order matters: once the text is known to be at most five digits, stoul can neither throw
  // nor overflow.
  if (!digits(port) || port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  if (!port.empty()) {
    // Leading zeros go.
    auto first = port.find_first_not_of('0');
    out += ':';
    // A port of zeros only would lose every digit, so it is written as 0; 0080 becomes 80.
    out += first == std::string_view::npos ? std::string_view("0") : port.substr(first);
  }
  return out;
}

}  // namespace

// Returns the link in its normal form, or none when the scheme or the authority is malformed.
// Callers compare and store this form, not the text that came in.
std::optional<std::string> read_link(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string in;
  in.reserve(text.size());
  for (char c : text) {
    // Tabs and line breaks are removed inside the link too, so one that was wrapped over two lines
    // still reads as one.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    in += c;
  }
  auto colon = in.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(in[i], i == 0)) return std::nullopt;
    out += lower(in[i]);
  }
  out += ':';
  std::string_view rest = std::string_view(in).substr(colon + 1);
  std::string_view fragment, query;
  // The flags tell an empty part from an absent one: x:a? keeps its question mark.
  bool has_fragment = false, has_query = false;
  // The fragment is cut off before the query is looked for, so in x:a#b?c the question mark
  // belongs to the fragment and there is no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    has_query = true;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    auto authority = read_authority(rest.substr(0, end));
    if (!authority) return std::nullopt;
    out += *authority;
    if (end != std::string_view::npos) write_path(out, rest.substr(end));
  } else if (rest.starts_with('/')) {
    write_path(out, rest);
  } else {
    write_escaped(out, rest, Part::opaque_path);
  }
  if (has_query) {
    out += '?';
    write_escaped(out, query, Part::query);
  }
  if (has_fragment) {
    out += '#';
    write_escaped(out, fragment, Part::fragment);
  }
  return out;
}

std::optional<std::string> link_in_arguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  // The first argument is the program itself; the link is expected in the second, and later ones
  // are not looked at.
  if (args.size() < 2) return std::nullopt;
  auto link = read_link(args[1]);
  if (!link) return std::nullopt;
  std::string_view scheme = std::string_view(*link).substr(0, link->find(':'));
  for (const auto& s : schemes) {
    // read_link has already lowered the link's scheme; ignoring case lets the entries of schemes
    // be written either way.
    if (equal_ignoring_case(scheme, s)) return link;
  }
  return std::nullopt;
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, std::string_view) {
  if (auto* state = app.try_state<DeepLinkState>()) {
    if (auto link = link_in_arguments(args, state->schemes)) {
      // Stored before the event goes out, so a page that asks for the current link on hearing the
      // event finds this one.
      set_current(app, *link);
      // An array with one string, the shape on_deep_link expects.
      std::string payload = "[";
      json::write_string(payload, *link);
      payload += ']';
      (void)app.emit(kNewUrlEvent, std::move(payload));
    }
  }
  // The window is shown whether or not the start brought a link, and on the main thread because
  // this call may arrive on another.
  app.run_on_main([app]() mutable { (void)show_main(app); });
}

void on_deep_link(shell::App& app, const std::string& payload_json) {
  auto doc = json::read(payload_json);
  if (!doc || doc->root().kind() != json::Kind::array) return;
  std::vector<std::string> links;
  for (json::Value v : doc->root().elements()) {
    // The whole list is read before anything is shown or sent, so one bad element drops the event
    // altogether.
    if (v.kind() != json::Kind::string) return;
    auto link = read_link(v.as_string());
    if (!link) return;
    links.push_back(std::move(*link));
  }
  for (const auto& link : links) {
    std::string_view text = link;
    auto cut = text.find("://");
    // A link without "://" is compared whole, so x:abc does not count as a link of the scheme x.
    if (!equal_ignoring_case(cut == std::string_view::npos ? text : text.substr(0, cut), kProgramScheme)) continue;
    (void)show_main(app);
    std::string payload;
    // The main page gets one event per link, each with a plain JSON string and not an array.
    json::write_string(payload, link);
    (void)app.emit_to("main", kLinkOpenedEvent, std::move(payload));
  }
}

void listen_for_deep_links(shell::App& app) {
  // The deep-link plugin is installed before any setup runs: without its state the program is broken.
  auto& state = app.state<DeepLinkState>();
  // A second listener would send every link to the page twice.
  if (state.listening) return;
  state.listening = true;
  app.listen(std::string(kNewUrlEvent), [app](const std::string& payload) mutable { on_deep_link(app, payload); });
}

// Stores the link without emitting an event; the page picks it up when it asks for the current
// link.
void record_launch_link(shell::App& app, const std::vector<std::string>& args) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return;
  if (auto link = link_in_arguments(args, state->schemes)) set_current(app, std::move(*link));
}

std::string current_links_json(shell::App& app) {
  auto* state = app.try_state<DeepLinkState>();
  if (!state) return "null";
  // Held until the text is written, since set_current could replace the string meanwhile. The link
  // is not cleared, so asking again gives the same answer.
  std::lock_guard g(current_mutex());
  if (!state->current) return "null";
  std::string out = "[";
  json::write_string(out, *state->current);
  out += ']';
  return out;
}

}  // namespace vl::app
