/*
 * Checks the values of an already decoded server message against the rules of its variant.
 * validate_server_message visits the message, overload resolution picks the matching `rules`, and
 * that calls small shared checks which take the field's path for the error text. An empty
 * Validation means success; the first failure is returned at once, so the order of the checks
 * decides which error is reported. Lengths are counted in UTF-16 units, not bytes, by utf16_len.
 * Nothing here keeps state between calls.
 */
#include "vl/protocol/validate.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "vl/json/words.hpp"

namespace vl::protocol {
namespace {

// Error texts are built only here, on failure.
Validation fail(std::string_view head, std::string_view tail = {}) {
  std::string text;
  // Reserving the joined size first lets both appends run without growing the string again. The
  // parts are copied, so callers may pass views of temporaries, as at_most does.
  text.reserve(head.size() + tail.size());
  text += head;
  text += tail;
  return std::unexpected(std::move(text));
}

// `path` is used only in the error, as in "owe[].text must not be empty". For lists it carries no
// index, so the error does not tell which element failed.
Validation not_empty(std::string_view value, std::string_view path) {
  if (!value.empty()) return {};
  return fail(path, " must not be empty");
}

// A field the model makes optional passes when absent.
Validation not_empty_if_present(const std::optional<std::string>& value, std::string_view path) {
  // Absent and empty differ: no value passes, but a value holding "" fails.
  if (!value) return {};
  return not_empty(*value, path);
}

Validation at_most(std::string_view value, std::uint64_t limit, std::string_view path) {
  // The limit is inclusive. With a limit of 60, thirty emoji of two units each pass and
  // thirty-one, at 62 units, fail.
  if (utf16_len(value) <= limit) return {};
  return fail(path, " must be at most " + std::to_string(limit) + " long");
}

Validation window_min_rule(std::uint8_t window_min) {
  if (window_min == 2 || window_min == 5 || window_min == 10) return {};
  // std::to_string widens the byte to an integer, so 7 is printed as "7" and not as a control
  // character.
  return fail("window_min must be 2, 5 or 10, not ", std::to_string(window_min));
}

Validation keyed_fragment(const KeyedFragment& fragment, std::string_view text_path, std::string_view key_path) {
  if (auto r = not_empty(fragment.text, text_path); !r) return r;
  return not_empty_if_present(fragment.key, key_path);
}

Validation keyed_fragments(const std::vector<KeyedFragment>& list, std::string_view text_path,
                           std::string_view key_path) {
  // An empty list passes; a caller that needs at least one element has to check that itself.
  for (const KeyedFragment& fragment : list) {
    if (auto r = keyed_fragment(fragment, text_path, key_path); !r) return r;
  }
  return {};
}

Validation fragments(const std::vector<Fragment>& list, std::string_view text_path) {
  for (const Fragment& fragment : list) {
    if (auto r = not_empty(fragment.text, text_path); !r) return r;
  }
  return {};
}

Validation rules(const State& m) { return not_empty(m.session_id, "session_id"); }

// An absent `also` or `source` is skipped, but a present `also` must hold entries, because
// validate_also rejects an empty list.
Validation rules(const Card& m) {
  if (auto r = keyed_fragments(m.fragments, "fragments[].text", "fragments[].key"); !r) return r;
  if (auto r = not_empty_if_present(m.answer, "answer"); !r) return r;
  if (auto r = not_empty_if_present(m.key, "key"); !r) return r;
  if (auto r = not_empty_if_present(m.name, "name"); !r) return r;
  if (m.also) {
    if (auto r = validate_also(*m.also); !r) return r;
  }
  if (m.source) return validate_source(*m.source);
  return {};
}

Validation rules(const Wrap& m) { return fragments(m.owe, "owe[].text"); }

Validation rules(const CatchUpResult& m) {
  if (auto r = window_min_rule(m.window_min); !r) return r;
  // At least one of `now` and `bullets` must carry something. A now line with no bullets passes,
  // as does one bullet without a now line; neither gives the error.
  if (m.now) {
    if (auto r = keyed_fragment(*m.now, "now.text", "now.key"); !r) return r;
  } else if (m.bullets.empty()) {
    return fail("a catch-up needs a now line or a bullet");
  }
  if (auto r = keyed_fragments(m.bullets, "bullets[].text", "bullets[].key"); !r) return r;
  return validate_alerts(m.alerts);
}

Validation rules(const CatchUpEmpty& m) { return window_min_rule(m.window_min); }

Validation rules(const SuggestResult& m) {
  if (m.questions.empty() || m.questions.size() > 3) {
    return fail("questions must hold one to three");
  }
  for (const Suggestion& question : m.questions) {
    if (auto r = not_empty(question.text, "questions[].text"); !r) return r;
    if (auto r = not_empty_if_present(question.key, "questions[].key"); !r) return r;
    if (auto r = not_empty_if_present(question.quote, "questions[].quote"); !r) return r;
  }
  return {};
}

Validation rules(const Slides& m) {
  for (const SlideDeck& deck : m.decks) {
    if (auto r = not_empty(deck.id, "decks[].id"); !r) return r;
  }
  if (!m.switched_from) return {};
  // An empty list falls through this loop and is caught by the check after it, so a present
  // switched_from needs at least one id.
  for (const std::string& id : *m.switched_from) {
    if (auto r = not_empty(id, "switched_from[]"); !r) return r;
  }
  if (m.switched_from->empty()) return fail("switched_from", " must not be empty");
  return {};
}

Validation rules(const SlideNow& m) {
  if (auto r = not_empty(m.deck_id, "deck_id"); !r) return r;
  if (m.n == 0) return fail("n starts at 1");
  return {};
}

// Infinity would satisfy `>= 0`, so the finite test is what keeps it out; NaN fails both tests.
Validation rules(const Mode& m) {
  // -0 passes: it compares equal to 0.
  if (std::isfinite(m.discussion_left_s) && m.discussion_left_s >= 0) return {};
  return fail("discussion_left_s must be a number, not negative");
}

// The topic may be empty and so may the list of items, but in each item the id, text and say must
// be filled as well as within their limits.
Validation rules(const Points& m) {
  if (auto r = at_most(m.topic, 60, "topic"); !r) return r;
  if (m.items.size() > 6) return fail("items must hold at most 6");
  for (const DiscussionPoint& item : m.items) {
    if (auto r = not_empty(item.id, "items[].id"); !r) return r;
    if (auto r = at_most(item.id, 40, "items[].id"); !r) return r;
    if (auto r = not_empty(item.text, "items[].text"); !r) return r;
    if (auto r = at_most(item.text, 100, "items[].text"); !r) return r;
    if (auto r = not_empty(item.say, "items[].say"); !r) return r;
    if (auto r = at_most(item.say, 220, "items[].say"); !r) return r;
  }
  return {};
}

// Variants without rules.
Validation rules(const Tokens&) { return {}; }
Validation rules(const Roster&) { return {}; }
Validation rules(const CardWithdrawn&) { return {}; }
Validation rules(const Notes&) { return {}; }
Validation rules(const SuggestEmpty&) { return {}; }
Validation rules(const AssistEmpty&) { return {}; }
Validation rules(const ClassOver&) { return {}; }
Validation rules(const KeptGoing&) { return {}; }
Validation rules(const Answer&) { return {}; }
Validation rules(const Ack&) { return {}; }
Validation rules(const Ended&) { return {}; }

// The UTF-8 form of each member of link_white_space.
struct Utf8 {
  // Three bytes hold the UTF-8 form of code points up to U+FFFF, the largest that encode handles.
  std::array<char, 3> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// Puts the high bits in the lead byte and six bits in each following one. U+00A0 gives 0xC0 | 2
// and 0x80 | 0x20, that is C2 A0; U+3000 gives E3 80 80. A code point above U+FFFF would need a
// fourth byte, so link_white_space must not contain one.
constexpr Utf8 encode(char32_t c) {
  Utf8 u;
  if (c < 0x80) {
    u.bytes[u.size++] = static_cast<char>(c);
  } else if (c < 0x800) {
    u.bytes[u.size++] = static_cast<char>(0xC0 | (c >> 6));
    u.bytes[u.size++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    u.bytes[u.size++] = static_cast<char>(0xE0 | (c >> 12));
    u.bytes[u.size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[u.size++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return u;
}

// Built at compile time and sized from link_white_space, so a member added there is picked up
// here.
constexpr auto link_white_space_utf8 = [] {
  std::array<Utf8, link_white_space.size()> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = encode(link_white_space[i]);
  return table;
}();

// Callers may test at any byte offset: an encoded member starts with an ASCII or lead byte, so it
// cannot match from the middle of another character in valid UTF-8.
bool starts_with_white_space(std::string_view rest) {
  for (const Utf8& space : link_white_space_utf8) {
    if (rest.starts_with(space.view())) return true;
  }
  return false;
}

// Only `text` is folded, so `lower_prefix` must already be in lower case; an upper-case letter in
// it would never match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whether all eight bytes are base64 characters. Setting bit 0x20 folds A-Z onto a-z and moves no
// other byte into that range; '/' (0x2F) adjoins the digits.
bool all_base64(std::uint64_t word) {
  using namespace json::words;
  if ((word & kHigh) != 0) return false;
  // Each range test marks the high bit of the bytes it accepts. 'Q' (0x51) folds to 'q' and is
  // marked, while '@' folds to 0x60 and '[' to 0x7B, just outside a-z. '=' lies in none of the
  // ranges, so padding must be removed before this test.
  const std::uint64_t marks =
      in_range(word | kOnes * 0x20, 'a', 'z') | in_range(word, '/', '9') | in_range(word, '+', '+');
  return marks == kHigh;
}

}  // namespace

// Gives the UTF-16 length of UTF-8 text without decoding it: characters of one to three bytes
// count one unit, those of four bytes two. An emoji F0 9F 98 80 is four bytes, less three
// continuations, plus one for the lead, so 2. Each byte is judged alone, so a character may
// straddle two blocks.
std::uint64_t utf16_len(std::string_view text) {
  using namespace json::words;
  const char* p = text.data();
  std::size_t left = text.size();
  std::uint64_t length = 0;
  for (; left >= 16; p += 16, left -= 16) {
    const std::uint64_t a = load8(p);
    const std::uint64_t b = load8(p + 8);
    // Pure ASCII has no high bit set in either word, and then each byte is one unit.
    if (((a | b) & kHigh) == 0) {
      length += 16;
      continue;
    }
    for (const std::uint64_t w : {a, b}) {
      // Continuation bytes (10xxxxxx) add nothing, lead bytes of four (1111xxxx) one more.
      const std::uint64_t continuation = w & ~(w << 1) & kHigh;
      // The shifts bring bits 6, 5 and 4 of each byte up to its own bit 7. The mask keeps only
      // that bit, so bits that spill over from a neighbouring byte do not count.
      const std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
      length += 8 - count_marks(continuation) + count_marks(four);
    }
  }
  for (; left > 0; ++p, --left) {
    const auto byte = static_cast<unsigned char>(*p);
    // The same count for the last 0 to 15 bytes: 0x80 to 0xBF add nothing, 0xF0 and up add two,
    // the others one.
    length += static_cast<std::uint64_t>(byte < 0x80 || byte >= 0xC0) + static_cast<std::uint64_t>(byte >= 0xF0);
  }
  return length;
}

bool is_http_link(std::string_view text) {
  std::string_view rest;
  if (starts_with_ignoring_ascii_case(text, "https://")) {
    rest = text.substr(8);
  } else if (starts_with_ignoring_ascii_case(text, "http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto byte = static_cast<unsigned char>(rest[i]);
    if (byte > 0x20 && byte < 0x80) continue;  // the common case: no member starts so
    if (starts_with_white_space(rest.substr(i))) return false;
  }
  return true;
}

bool is_png_data_url(std::string_view text) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  // Unlike the link scheme, this prefix must match in exact case. The rest is checked for its
  // characters only; the image is not decoded.
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  while (rest.ends_with('=')) rest.remove_suffix(1);
  // Tested after the padding is gone, so data made of '=' alone is refused too.
  if (rest.empty()) return false;
  const char* p = rest.data();
  std::size_t left = rest.size();
  for (; left >= 8; p += 8, left -= 8) {
    if (!all_base64(json::words::load8(p))) return false;
  }
  for (; left > 0; ++p, --left) {
    if (!is_base64_char(*p)) return false;
  }
  return true;
}

Validation validate_also(const std::vector<CardAlso>& also) {
  if (also.empty() || also.size() > 2) return fail("also must hold one or two");
  for (const CardAlso& entry : also) {
    if (auto r = not_empty(entry.context, "also[].context"); !r) return r;
    if (auto r = not_empty(entry.answer, "also[].answer"); !r) return r;
    if (auto r = not_empty_if_present(entry.key, "also[].key"); !r) return r;
  }
  return {};
}

Validation validate_source(const WebSource& source) {
  // The length is checked before the form, so an overlong link is reported as too long even when
  // it is also malformed.
  if (auto r = at_most(source.url, 2000, "source.url"); !r) return r;
  if (!is_http_link(source.url)) return fail("source.url must be an http(s) link");
  if (auto r = at_most(source.title, 300, "source.title"); !r) return r;
  if (!source.icon) return {};
  if (auto r = at_most(*source.icon, 16000, "source.icon"); !r) return r;
  if (!is_png_data_url(*source.icon)) return fail("source.icon must be a PNG data URL");
  return {};
}

Validation validate_alerts(const std::vector<Fragment>& alerts) { return fragments(alerts, "alerts[].text"); }

Validation validate_server_message(const ServerMessage& message) {
  // Each alternative of ServerMessage needs a `rules` overload, even an empty one, or this visit
  // does not compile.
  return std::visit([](const auto& variant) { return rules(variant); }, message);
}

}  // namespace vl::protocol
