#pragma once
// The strict JSON reader: JSON text to kept values (value.hpp), with exact error texts and
// positions. An error found in the text reads "{text} at line {l} column {c}": lines count from 1,
// columns count bytes. The first error ends the reading.
//
// Strict means: white space is only space, tab, LF and CR; numbers follow the JSON grammar; a
// string holds no raw byte below 0x20 and only valid UTF-8 ("invalid unicode code point", placed
// just past the byte that breaks the sequence); at most 127 containers may be open at once (the
// reader never recurses deeper than that).
//
// Reading is pure and keeps no state between calls; any thread may call it.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vl/json/value.hpp"

namespace vl::json {

// The final text of an error at byte offset `offset` of `text`: "{message} at line {} column {}".
std::string at_position(std::string_view message, std::string_view text, std::size_t offset);

// One whole JSON text: a value and nothing but white space after it ("trailing characters").
// The Document's root is that value.
std::expected<Document, std::string> read(std::string_view text);

// An internally tagged union: an object that names its variant with the member `tag_key`, or an
// array whose first element is the tag.
struct TaggedUnion {
  std::string_view name;                   // in texts: "expected internally tagged enum {name}"
  std::string_view tag_key;                // "type"
  std::span<const std::string_view> tags;  // variant number = position in this list
};

struct TaggedRead {
  Document doc;         // root: the object without the tag member, or the array without the tag
  std::size_t variant;  // position of the tag in TaggedUnion::tags
  std::size_t end;      // offset just past the union's closing bracket
};

// Reads the union's value up to its closing bracket and checks the tag as soon as it is read, so a
// bad tag is reported before any later error of the text. What follows the value is not looked
// at: the caller converts the members first and then calls expect_end.
std::expected<TaggedRead, std::string> read_tagged(std::string_view text, const TaggedUnion& shape);

// Nothing but white space from `offset` to the end of `text`, else "trailing characters".
std::expected<void, std::string> expect_end(std::string_view text, std::size_t offset);

}  // namespace vl::json
