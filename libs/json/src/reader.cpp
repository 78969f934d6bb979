/*
 * Parses JSON text into a Document in one forward pass by recursive descent, and turns a failure
 * into a message with a line and column. Parser holds the shared state: the position in the text,
 * the remaining nesting budget, and the last failure. A parsing method that fails records its
 * message and offset and returns false, and its callers return false straight away, so the first
 * error is the one reported. Nodes are added in text order, with a container's node ahead of its
 * content and completed once the closing bracket is read. read() wants the whole text to be one
 * value, while read_tagged() stops after the root container and hands back the offset, from which
 * expect_end() can check the rest.
 */
#include "vl/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "vl/json/convert.hpp"
#include "vl/json/words.hpp"

namespace vl::json {
namespace {

// Byte classes inside a string.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

// The table starts as zeros, which is kPlain, so the bytes not set below, 0x7F among them, count
// as plain.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  return table;
}();

// Whether any of the eight bytes of `w` ends a plain run inside a string: a quote, a backslash, a
// byte below 0x20 or a byte from 0x80 up.
constexpr bool ends_plain_run(std::uint64_t w) {
  namespace wd = words;
  // The XOR turns a byte equal to the quote or the backslash into zero, so a search for zero bytes
  // finds it.
  return ((w & wd::kHigh) | wd::has_zero(w ^ (wd::kOnes * '"')) | wd::has_zero(w ^ (wd::kOnes * '\\')) |
          wd::has_below(w, 0x20)) != 0;
}

// Narrower than std::isspace, which also takes vertical tab and form feed.
constexpr bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit; hex4() relies on the negative result.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Also the message when the text ends inside a literal or a number, or after a comma between
// object members.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";

// Whether a number token whose conversion fell out of the double range is too large (as opposed
// to too small): the decimal exponent of its first significant digit decides.
bool overflows(std::string_view token) {
  // The token must have passed the grammar of number(), so at least one digit follows an 'e' and
  // its sign. For 123e400 the magnitude is 3 and the sum 403, too large; for 0.001e-400 it is -2
  // and the sum -402, too small. Tokens outside the double range lie so far from 1 that the sign
  // of the sum is enough.
  std::size_t i = token.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  bool significant = false;
  for (; i < token.size() && is_digit(static_cast<unsigned char>(token[i])); ++i) {
    // Leading zeros do not count, since they say nothing about the size of the number.
    if (token[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(static_cast<unsigned char>(token[i])); ++i) {
      // Once a nonzero digit has been met, further fraction digits cannot move the leading one.
      if (significant) break;
      if (token[i] != '0')
        significant = true;
      else
        --magnitude;
    }
    while (i < token.size() && is_digit(static_cast<unsigned char>(token[i]))) ++i;
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '-' || token[i] == '+') ++i;
    // The cap keeps a very long exponent from overflowing long long; at that size the outcome is
    // already settled.
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// `found` is separate because index 0 is a valid variant. It also lets object() notice a second
// tag.
struct TagSlot {
  std::size_t variant = 0;
  bool found = false;
};

// The offset counts the bytes up to and including the one at fault, which at_position() turns into
// a column starting at 1.
struct Failure {
  std::string message;
  std::size_t offset = 0;
};

// Serves one text. After a failure the budget and the open containers are left as they were, so
// parsing cannot be resumed with the same object.
class Parser {
 public:
  // The bytes are viewed as unsigned so that those from 0x80 up index the class table correctly
  // instead of turning negative. The Document is held by reference and must outlive the parser.
  Parser(std::string_view text, Document& doc)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), doc_(doc) {}

  std::size_t pos() const { return pos_; }
  Failure& failure() { return failure_; }

  // A whole text: one value and white space around it.
  bool document() {
    // value() expects to stand on the first byte of a value, so its callers skip white space
    // first.
    skip_space();
    if (!value()) return false;
    return end();
  }

  bool end() {
    skip_space();
    if (pos_ < n_) return looked_at("trailing characters");
    return true;
  }

  // The tagged union: the root is its container without the tag.
  bool tagged(const TaggedUnion& shape, TagSlot& tag) {
    // Must be set before object() or array() gets a tag slot, since both read the tag key through
    // it.
    shape_ = &shape;
    skip_space();
    if (pos_ >= n_) return at_end(kEofValue);
    const unsigned char c = s_[pos_];
    // The slot is passed for the root alone. Nested containers are reached through value(), which
    // passes none, so a member with the tag's name further down is kept as ordinary data.
    if (c == '{') return object(&tag);
    if (c == '[') return array(&tag);
    // A scalar root is read in full before it is refused, so a malformed one gets its own syntax
    // error and a valid one can be described in the message.
    if (!value()) return false;
    return fail(invalid_type(last_value(), std::string("internally tagged enum ").append(shape.name)), pos_);
  }

 private:
  // ---- errors ----
  bool fail(std::string message, std::size_t offset) {
    failure_ = {std::move(message), std::min(offset, n_)};
    return false;
  }
  // On a byte looked at but not taken.
  bool looked_at(std::string_view message) { return fail(std::string(message), pos_ + 1); }
  // The error is placed after the last byte, wherever the parser stood.
  bool at_end(std::string_view message) { return fail(std::string(message), n_); }

  void skip_space() {
    while (pos_ < n_ && is_space(s_[pos_])) ++pos_;
  }

  // The scalar just read, for describing it in an error.
  Value last_value() const { return doc_.at(doc_.node_count() - 1); }

  // ---- containers ----
  bool open() {
    // Bounds the recursion through value(), array() and object(), so deep nesting ends in an error
    // rather than a stack overflow. The budget starts at 128: the 127th nested container lowers it
    // from 2 to 1, and the 128th is refused.
    if (budget_ == 1) return looked_at("recursion limit exceeded");
    --budget_;
    ++pos_;
    return true;
  }
  // Called on success only, to give the level back to the siblings that follow.
  void closed() { ++budget_; }

  // Expects pos_ on the first byte of the value. On success pos_ is just past it, and the value's
  // nodes have been appended to the Document.
  bool value() {
    if (pos_ >= n_) return at_end(kEofValue);
    switch (s_[pos_]) {
      case '"': {
        std::string_view text;
        if (!string(text)) return false;
        doc_.add_string(text);
        return true;
      }
      case '{': return object();
      case '[': return array();
      // The comma operator drops the node index that add_bool() returns, because an index of zero
      // would read as failure.
      case 't': return literal("true") && (doc_.add_bool(true), true);
      case 'f': return literal("false") && (doc_.add_bool(false), true);
      case 'n': return literal("null") && (doc_.add_null(), true);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return number();
      // A leading '+' or '.' also ends up here, as JSON numbers start with a minus or a digit.
      default: return looked_at("expected value");
    }
  }

  // value() has already matched the first letter, so the comparison starts at the second. What
  // follows the word is left to the caller: in `truex` the x is reported as a trailing character
  // or a missing comma.
  bool literal(std::string_view word) {
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (pos_ >= n_) return at_end(kEofValue);
      if (s_[pos_] != static_cast<unsigned char>(word[i])) return fail("expected ident", pos_ + 1);
    }
    return true;
  }

  // With a tag slot, the array is the tagged union and its first element the tag.
  bool array(TagSlot* tag = nullptr) {
    if (!open()) return false;
    // Opened before the elements so that its node comes first; close() later fills in where its
    // content ends and the count.
    const std::uint32_t node = doc_.open(Kind::array);
    std::uint32_t count = 0;
    skip_space();
    if (pos_ >= n_) return at_end(kEofList);
    if (s_[pos_] == ']') {
      ++pos_;
      if (tag != nullptr) return fail(missing_field(shape_->tag_key), pos_);
    } else {
      if (tag != nullptr) {
        // The tag adds no node and is not counted, so `["a",1,2]` with the tag "a" becomes an
        // array of two elements.
        if (!tag_value(*tag)) return false;
      } else {
        if (!value()) return false;
        ++count;
      }
      if (!array_rest(count)) return false;
    }
    closed();
    doc_.close(node, count);
    return true;
  }

  // After an element: more elements, up to and including the closing bracket.
  bool array_rest(std::uint32_t& count) {
    for (;;) {
      skip_space();
      if (pos_ >= n_) return at_end(kEofList);
      const unsigned char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c != ',') return looked_at("expected `,` or `]`");
      ++pos_;
      skip_space();
      // Checked here because value() would report the bracket as "expected value". An end of text
      // after the comma is left to value().
      if (pos_ < n_ && s_[pos_] == ']') return looked_at("trailing comma");
      if (!value()) return false;
      ++count;
    }
  }

  // With a tag slot, the object is the tagged union: its tag member is checked, not kept.
  bool object(TagSlot* tag = nullptr) {
    if (!open()) return false;
    const std::uint32_t node = doc_.open(Kind::object);
    std::uint32_t count = 0;
    skip_space();
    if (pos_ >= n_) return at_end(kEofObject);
    if (s_[pos_] == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string_view key;
        if (!read_key(key)) return false;
        // The key is compared after decoding, so a tag key written with escapes matches too.
        if (tag != nullptr && key == shape_->tag_key) {
          // A second tag stops the reading before its value is looked at.
          if (tag->found) return fail(duplicate_field(shape_->tag_key), pos_);
          if (!colon()) return false;
          skip_space();
          if (!tag_value(*tag)) return false;
        } else {
          if (!colon()) return false;
          // Key and value become consecutive nodes, while the count is of members:
          // `{"a":1,"b":[2]}` gives the nodes object, "a", 1, "b", array, 2 and a count of 2.
          // Repeated keys are kept here, apart from the tag.
          doc_.add_string(key);
          skip_space();
          if (!value()) return false;
          ++count;
        }
        bool more = false;
        if (!after_member(more)) return false;
        if (!more) break;
      }
    }
    // The tag may stand anywhere among the members, so its absence is known only at the closing
    // brace.
    if (tag != nullptr && !tag->found) return fail(missing_field(shape_->tag_key), pos_);
    closed();
    doc_.close(node, count);
    return true;
  }

  // At a byte that must start a key: the key and the white space after it.
  bool read_key(std::string_view& key) {
    // Reads without a bounds check: object() and after_member() have both made sure that a byte is
    // left.
    if (s_[pos_] != '"') return looked_at("key must be a string");
    if (!string(key)) return false;
    skip_space();
    return true;
  }
  bool colon() {
    if (pos_ >= n_) return at_end(kEofObject);
    if (s_[pos_] != ':') return looked_at("expected `:`");
    ++pos_;
    return true;
  }

  // After a member's value: a comma and the next key's first byte, or the closing brace.
  bool after_member(bool& more) {
    // The return value tells success from failure, and `more` tells a further member from the end.
    // With `more` set, pos_ is on a byte that read_key() may read.
    skip_space();
    if (pos_ >= n_) return at_end(kEofObject);
    const unsigned char c = s_[pos_];
    if (c == '}') {
      ++pos_;
      more = false;
      return true;
    }
    if (c != ',') return looked_at("expected `,` or `}`");
    ++pos_;
    skip_space();
    if (pos_ >= n_) return at_end(kEofValue);
    if (s_[pos_] == '}') return looked_at("trailing comma");
    more = true;
    return true;
  }

  // The tag's value, checked at once. A container is not entered.
  bool tag_value(TagSlot& tag) {
    if (pos_ >= n_) return at_end(kEofValue);
    const unsigned char c = s_[pos_];
    if (c == '"') {
      std::string_view text;
      if (!string(text)) return false;
      const auto& tags = shape_->tags;
      // The position in `tags` is the variant number handed to the caller, so the order of that
      // list matters.
      const auto found = std::find(tags.begin(), tags.end(), text);
      if (found == tags.end()) return fail(unknown_variant(text, tags), pos_);
      tag = {static_cast<std::size_t>(found - tags.begin()), true};
      return true;
    }
    if (c == '[' || c == '{') {
      // Reported on the opening bracket without reading on, so a syntax error inside the container
      // does not take precedence.
      return fail(invalid_type(c == '[' ? "sequence" : "map", "variant identifier"), pos_);
    }
    if (!value()) return false;
    return fail(invalid_type(last_value(), "variant identifier"), pos_);
  }

  // ---- strings ----
  // At the opening quote; `out` views the input when there is no escape.
  bool string(std::string_view& out) {
    // Steps over the opening quote; `start` is the first byte of the content.
    const std::size_t start = ++pos_;
    for (;;) {
      skip_plain();
      if (pos_ >= n_) return at_end(kEofString);
      switch (kStringClass[s_[pos_]]) {
        case kQuote:
          out = {reinterpret_cast<const char*>(s_ + start), pos_ - start};
          ++pos_;
          return true;
        // `start` goes along so that the plain part already passed can be copied in front of the
        // decoded text.
        case kBackslash: return escaped_string(start, out);
        case kControl: return control();
        default:
          // Only checks the sequence, since the result is still a view of the input and nothing
          // has to be copied.
          if (!utf8_sequence(nullptr)) return false;
      }
    }
  }

  // Past the plain bytes from pos_ on, eight at a time while it can.
  void skip_plain() {
    // Written as a subtraction, which cannot wrap because pos_ never passes n_. The loop after
    // this one handles a tail shorter than eight bytes and finds the exact stop within a word that
    // holds a special byte.
    while (n_ - pos_ >= 8) {
      std::uint64_t w;
      // memcpy allows a load from an unaligned address.
      std::memcpy(&w, s_ + pos_, 8);
      if (ends_plain_run(w)) break;
      pos_ += 8;
    }
    while (pos_ < n_ && kStringClass[s_[pos_]] == kPlain) ++pos_;
  }

  bool control() { return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1); }

  // A valid UTF-8 sequence at pos_ (its first byte is 0x80 or above), copied to `out` when given.
  bool utf8_sequence(char** out) {
    const unsigned char lead = s_[pos_];
    std::size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      // Only the second byte has a narrower range. After E0 and F0 the raised lower limit rejects
      // overlong forms, after ED the upper limit rejects surrogates, and after F4 it rejects code
      // points above U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Reached by a stray continuation byte, by C0 and C1, which could only start overlong forms,
      // and by F5 and above.
      return fail(std::string(kInvalidUnicode), pos_ + 1);
    }
    for (std::size_t i = 1; i <= extra; ++i) {
      if (pos_ + i >= n_) return at_end(kEofString);
      const unsigned char c = s_[pos_ + i];
      if (c < low || c > high) return fail(std::string(kInvalidUnicode), pos_ + i + 1);
      // From the third byte on the full continuation range applies again.
      low = 0x80;
      high = 0xBF;
    }
    if (out != nullptr) {
      std::memcpy(*out, s_ + pos_, extra + 1);
      *out += extra + 1;
    }
    pos_ += extra + 1;
    return true;
  }

  // A string with escapes, decoded into room owned by the Document. Decoding never makes a string
  // longer, so the raw length up to the closing quote bounds the room.
  bool escaped_string(std::size_t start, std::string_view& out) {
    // An escape is skipped as two bytes so that an escaped quote does not end the scan. For
    // `"a\"b"` the scan stops at the last quote with a bound of 4, and the decoded text takes 3. A
    // backslash at the very end can carry the scan one past the text, hence the min below.
    std::size_t scan = pos_;
    while (scan < n_ && s_[scan] != '"') scan += s_[scan] == '\\' ? 2 : 1;
    const std::size_t bound = std::min(scan, n_) - start;
    char* const room = doc_.reserve_chars(bound);
    char* dst = room;
    // Copies what string() had passed before the first backslash.
    std::memcpy(dst, s_ + start, pos_ - start);
    dst += pos_ - start;
    for (;;) {
      if (pos_ >= n_) return at_end(kEofString);
      const unsigned char c = s_[pos_];
      switch (kStringClass[c]) {
        case kPlain: {
          const std::size_t run = pos_;
          skip_plain();
          std::memcpy(dst, s_ + run, pos_ - run);
          dst += pos_ - run;
          break;
        }
        case kQuote: {
          const auto used = static_cast<std::size_t>(dst - room);
          // Takes just the bytes used out of the shared block. This has to come before the next
          // reserve_chars(), which would otherwise hand out the same room again.
          doc_.commit_chars(used);
          out = {room, used};
          ++pos_;
          return true;
        }
        case kBackslash:
          if (!escape(dst)) return false;
          break;
        case kControl: return control();
        default:
          if (!utf8_sequence(&dst)) return false;
      }
    }
  }

  bool escape(char*& dst) {
    ++pos_;
    if (pos_ >= n_) return at_end(kEofString);
    // The position moves past the character first, so the offset of an invalid escape includes it.
    const unsigned char c = s_[pos_++];
    switch (c) {
      case '"': *dst++ = '"'; return true;
      case '\\': *dst++ = '\\'; return true;
      case '/': *dst++ = '/'; return true;
      case 'b': *dst++ = '\b'; return true;
      case 'f': *dst++ = '\f'; return true;
      case 'n': *dst++ = '\n'; return true;
      case 'r': *dst++ = '\r'; return true;
      case 't': *dst++ = '\t'; return true;
      case 'u': return unicode_escape(dst);
      default: return fail("invalid escape", pos_);
    }
  }

  bool hex4(std::uint32_t& unit) {
    // With fewer than four bytes left this counts as an unfinished string, whatever those bytes
    // are.
    if (n_ - pos_ < 4) return at_end(kEofString);
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(s_[pos_ + i]);
      // The offset covers all four characters, whichever of them is wrong.
      if (digit < 0) return fail("invalid escape", pos_ + 4);
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  // After "\u".
  bool unicode_escape(char*& dst) {
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    std::uint32_t code = unit;
    // A trailing surrogate cannot come first; it is valid only as the second half of a pair.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(std::string(kLoneSurrogate), pos_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (const unsigned char expected : {'\\', 'u'}) {
        if (pos_ >= n_) return at_end(kEofString);
        if (s_[pos_++] != expected) return fail(std::string(kEndOfHexEscape), pos_);
      }
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(std::string(kLoneSurrogate), pos_);
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // Encodes as UTF-8. Six characters of input give at most three bytes and a pair of twelve
    // gives four, which keeps within the room reserved by escaped_string().
    if (code < 0x80) {
      *dst++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *dst++ = static_cast<char>(0xC0 | (code >> 6));
      *dst++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *dst++ = static_cast<char>(0xE0 | (code >> 12));
      *dst++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *dst++ = static_cast<char>(0xF0 | (code >> 18));
      *dst++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *dst++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // ---- numbers ----
  bool digits_required() {
    // At least one digit must follow a point or an exponent: `1.` at the end of the text is an
    // unexpected end, `1.x` an invalid number.
    if (pos_ >= n_) return at_end(kEofValue);
    if (!is_digit(s_[pos_])) return fail(std::string(kInvalidNumber), pos_ + 1);
    while (pos_ < n_ && is_digit(s_[pos_])) ++pos_;
    return true;
  }

  // Checks the grammar while adding up the integer part, then picks the node kind: unsigned,
  // signed for negatives down to -2^63, and double for everything else.
  bool number() {
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n_) return at_end(kEofValue);
    std::uint64_t magnitude = 0;
    bool wide = false;
    if (s_[pos_] == '0') {
      ++pos_;
      // JSON allows no digit after a leading zero, so 01 is refused.
      if (pos_ < n_ && is_digit(s_[pos_])) return fail(std::string(kInvalidNumber), pos_ + 1);
    } else if (is_digit(s_[pos_])) {
      while (pos_ < n_ && is_digit(s_[pos_])) {
        const auto digit = static_cast<std::uint64_t>(s_[pos_] - '0');
        // Tests before multiplying. With 1844674407370955161 so far, a 5 still fits and gives the
        // largest 64-bit value, while a 6 sets `wide`. From then on the magnitude may wrap, but it
        // is no longer used.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) wide = true;
        magnitude = magnitude * 10 + digit;
        ++pos_;
      }
    } else {
      return fail(std::string(kInvalidNumber), pos_ + 1);
    }
    bool fraction_or_exponent = false;
    if (pos_ < n_ && s_[pos_] == '.') {
      ++pos_;
      fraction_or_exponent = true;
      if (!digits_required()) return false;
    }
    if (pos_ < n_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      fraction_or_exponent = true;
      if (pos_ < n_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits_required()) return false;
    }
    if (!fraction_or_exponent && !wide) {
      if (!negative) {
        doc_.add_uint(magnitude);
        return true;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // Minus zero falls through to the double path, which keeps its sign; so do integers below
      // -2^63.
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is
        // given directly.
        doc_.add_sint(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude));
        return true;
      }
    }
    const char* first = reinterpret_cast<const char*>(s_ + start);
    const char* last = reinterpret_cast<const char*>(s_ + pos_);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // 1e400 is an error, but 1e-400 is accepted as zero with the sign of the token. from_chars
    // leaves `value` unset in both cases, so it is assigned here.
    if (ec == std::errc::result_out_of_range) {
      const std::string_view token(first, static_cast<std::size_t>(last - first));
      if (overflows(token)) return fail("number out of range", pos_);
      value = negative ? -0.0 : 0.0;
    }
    doc_.add_number(value);
    return true;
  }

  const unsigned char* s_;
  std::size_t n_;
  // Stays at or below n_, on which the subtractions n_ - pos_ depend.
  std::size_t pos_ = 0;
  std::uint8_t budget_ = 128;
  Document& doc_;
  // Null unless tagged() was called; read only where a tag slot is present.
  const TaggedUnion* shape_ = nullptr;
  Failure failure_;
};

}  // namespace

std::string at_position(std::string_view message, std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t column = last_lf == std::string_view::npos ? offset : offset - last_lf - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

std::expected<Document, std::string> read(std::string_view text) {
  Document doc(text.size());
  Parser parser(text, doc);
  if (!parser.document()) return std::unexpected(at_position(parser.failure().message, text, parser.failure().offset));
  return doc;
}

// Text after the root container is not looked at; the returned offset lies just past its closing
// bracket.
std::expected<TaggedRead, std::string> read_tagged(std::string_view text, const TaggedUnion& shape) {
  Document doc(text.size());
  Parser parser(text, doc);
  TagSlot tag;
  if (!parser.tagged(shape, tag)) {
    return std::unexpected(at_position(parser.failure().message, text, parser.failure().offset));
  }
  const std::size_t end = parser.pos();
  return TaggedRead{std::move(doc), tag.variant, end};
}

// Follows the offset rule of Parser::end(): for `{} x` and offset 2 the error is at column 4, on
// the x.
std::expected<void, std::string> expect_end(std::string_view text, std::size_t offset) {
  while (offset < text.size() && is_space(static_cast<unsigned char>(text[offset]))) ++offset;
  if (offset < text.size()) return std::unexpected(at_position("trailing characters", text, offset + 1));
  return {};
}

}  // namespace vl::json
