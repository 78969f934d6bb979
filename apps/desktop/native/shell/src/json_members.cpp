/*
 * Checks JSON text and picks values out of it with one forward-moving cursor, the Scanner, which
 * builds no tree. object_members first has the whole text checked, then walks it a second time
 * relying on that result. The raw values it returns are views into the caller's text, which must
 * outlive them.
 */
#include "json_members.hpp"

#include <cctype>
#include <cstdint>

namespace vl::shell::detail {
namespace {

// Bounds the recursion of Scanner::value, which goes one call deeper for each nested array or
// object; deeper input counts as malformed.
constexpr int kMaxDepth = 128;

struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool lit(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  // On success the cursor stands just past the closing quote. On failure it may stop anywhere
  // inside, so callers give up instead of trying something else.
  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i + k >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + k]))) return false;
          }
          // The cursor is on the "u"; this puts it on the last hex digit, and the shared step
          // below moves past it.
          i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i;
    }
    return false;
  }
  bool digits() {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }
  bool number() {
    if (i < s.size() && s[i] == '-') ++i;
    // A leading zero ends the integer part. For "01" the cursor stops before the 1, and the caller
    // fails because it expects a comma, a bracket or the end there.
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '"': return string();
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      case '[': {
        ++i;
        ws();
        if (i < s.size() && s[i] == ']') return ++i, true;
        for (;;) {
          if (!value(depth + 1)) return false;
          ws();
          // After a comma another value must follow, so "[1,]" fails when value() meets the
          // bracket.
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == ']') return ++i, true;
          return false;
        }
      }
      case '{': {
        ++i;
        ws();
        if (i < s.size() && s[i] == '}') return ++i, true;
        for (;;) {
          ws();
          if (!string()) return false;
          ws();
          if (i >= s.size() || s[i] != ':') return false;
          ++i;
          if (!value(depth + 1)) return false;
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == '}') return ++i, true;
          return false;
        }
      }
      default: return number();
    }
  }
};

// Appends one code point in one to four bytes. For example 0xE9 takes the second branch and gives
// C3 A9.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool is_json_value(std::string_view text) {
  Scanner sc{text};
  if (!sc.value(0)) return false;
  sc.ws();
  // Anything but white space after the value fails, so "1 2" is not one value.
  return sc.i == text.size();
}

std::optional<std::string> string_value(std::string_view raw) {
  Scanner sc{raw};
  sc.ws();
  std::size_t start = sc.i;
  if (!sc.string()) return std::nullopt;
  std::size_t end = sc.i;
  sc.ws();
  if (sc.i != raw.size()) return std::nullopt;
  std::string out;
  // Runs between the quotes. string() has already checked the escapes, so the reads past a
  // backslash stay inside the text and stoul gets four hex digits.
  for (std::size_t i = start + 1; i + 1 < end; ++i) {
    char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex = [&](std::size_t at) { return static_cast<std::uint32_t>(std::stoul(std::string(raw.substr(at, 4)), nullptr, 16)); };
        std::uint32_t cp = hex(i + 1);
        i += 4;
        // A high surrogate joins with a low one right after it: D83D and DE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. If the second escape is no low surrogate, it is left for the
        // next round.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < end && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
          std::uint32_t lo = hex(i + 3);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        // Half a pair has no UTF-8 form, so the replacement character stands in for it.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        put_utf8(out, cp);
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

// Members come back in written order, and a repeated key gives a repeated entry; callers choose
// which one counts.
std::optional<std::vector<Member>> object_members(std::string_view text) {
  if (!is_json_value(text)) return std::nullopt;
  Scanner sc{text};
  sc.ws();
  if (sc.i >= text.size() || text[sc.i] != '{') return std::nullopt;
  ++sc.i;
  std::vector<Member> out;
  sc.ws();
  if (text[sc.i] == '}') return out;
  for (;;) {
    sc.ws();
    std::size_t k = sc.i;
    // The results of string() and value() are ignored from here on, and text[sc.i] is read without
    // a bounds check, because is_json_value has accepted this same text.
    sc.string();
    auto key = string_value(text.substr(k, sc.i - k));
    sc.ws();
    ++sc.i;  // ':'
    sc.ws();
    std::size_t v = sc.i;
    sc.value(1);
    out.push_back({std::move(*key), text.substr(v, sc.i - v)});
    sc.ws();
    if (text[sc.i] == '}') return out;
    ++sc.i;  // ','
  }
}

}  // namespace vl::shell::detail
