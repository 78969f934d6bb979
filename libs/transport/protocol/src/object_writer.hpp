#pragma once
// Writing protocol objects member by member, shared by the client messages and the pages' form.
// Keys are the protocol's own identifiers and never need escaping.

#include <array>
#include <concepts>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl/json/writer.hpp"
#include "vl/protocol/enums.hpp"

namespace vl::protocol::detail {

inline void write_value(std::string& out, std::string_view text) { json::write_string(out, text); }
inline void write_value(std::string& out, bool value) { json::write_bool(out, value); }
inline void write_value(std::string& out, double value) { json::write_double(out, value); }

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void write_value(std::string& out, T value) {
  json::write_uint(out, value);
}

template <ProtocolEnum E>
void write_value(std::string& out, E value) {
  json::write_string(out, to_string(value));
}

// Records are written by write_value overloads declared beside their type's writer and found by
// argument-dependent lookup.
template <class T>
void write_value(std::string& out, const std::vector<T>& list) {
  out += '[';
  bool first = true;
  for (const T& element : list) {
    if (!first) out += ',';
    first = false;
    write_value(out, element);
  }
  out += ']';
}

template <class T>
void write_value(std::string& out, const std::map<std::string, T>& map) {
  out += '{';
  bool first = true;
  for (const auto& [label, value] : map) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, label);
    out += ':';
    write_value(out, value);
  }
  out += '}';
}

// One JSON object, open from construction to destruction.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // A tagged object: "type" is its first member.
  ObjectWriter(std::string& out, std::string_view tag) : out_(out), first_(false) {
    out_ += "{\"type\":";
    json::write_string(out_, tag);
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() { out_ += '}'; }

  template <class T>
  void member(std::string_view key, const T& value) {
    write_key(key);
    write_value(out_, value);
  }

  // An absent value leaves the member out.
  template <class T>
  void member_or_omit(std::string_view key, const std::optional<T>& value) {
    if (value) member(key, *value);
  }

  // An absent value is written as null.
  template <class T>
  void member_or_null(std::string_view key, const std::optional<T>& value) {
    write_key(key);
    if (value) {
      write_value(out_, *value);
    } else {
      json::write_null(out_);
    }
  }

 private:
  // `,"key":` (no comma before the first member) in one append: members are most of what is
  // written. Keys are short identifiers; a longer one would take the plain path.
  void write_key(std::string_view key) {
    const bool comma = !first_;
    first_ = false;
    std::array<char, 36> buffer;
    if (key.size() + 4 > buffer.size()) {
      if (comma) out_ += ',';
      out_ += '"';
      out_ += key;
      out_ += "\":";
      return;
    }
    char* p = buffer.data();
    if (comma) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    out_.append(buffer.data(), static_cast<std::size_t>(p - buffer.data()));
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace vl::protocol::detail
