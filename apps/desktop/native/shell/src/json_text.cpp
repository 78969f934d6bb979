/*
 * Writes a json::Value as text without white space between tokens, recursing through arrays and
 * objects and appending to one string that compact_json owns.
 */
#include "vl/shell/json_text.hpp"

#include "vl/json/writer.hpp"

namespace vl::shell {
namespace {

// Recursion goes as deep as the value is nested, with no limit of its own.
void write(std::string& out, json::Value v) {
  switch (v.kind()) {
    case json::Kind::null: json::write_null(out); break;
    case json::Kind::boolean: json::write_bool(out, v.as_bool()); break;
    case json::Kind::uint: json::write_uint(out, v.as_uint()); break;
    case json::Kind::sint: out += std::to_string(v.as_sint()); break;
    case json::Kind::number: json::write_double(out, v.as_number()); break;
    case json::Kind::string: json::write_string(out, v.as_string()); break;
    case json::Kind::array: {
      out += '[';
      // The comma goes before each element except the first, so an empty array comes out as "[]".
      bool first = true;
      for (json::Value e : v.elements()) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      break;
    }
    case json::Kind::object: {
      out += '{';
      bool first = true;
      // Keys keep the order in which members() yields them; nothing is sorted.
      for (auto [key, value] : v.members()) {
        if (!first) out += ',';
        first = false;
        json::write_string(out, key);
        out += ':';
        write(out, value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string compact_json(json::Value value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace vl::shell
