/*
 * Builds random server messages whose sizes and values stay inside the rules of validate.cpp.
 * message() picks the variant by index and fills it through record builders, which rest on small
 * helpers for numbers, optionals, lists and texts. They all draw from one engine, so an added or
 * removed draw changes what the same seed gives afterwards. When a validation limit changes, the
 * matching bounds here must follow.
 */
#pragma once
// Seeded generator of valid server messages: every variant, every record, every optional field in
// both states, texts with the characters that escaping and length counting must get right.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vl/protocol/messages.hpp"

namespace vl::protocol::testing {

class MessageGenerator {
 public:
  // The engine's output is fixed by the standard: a seed gives the same messages everywhere.
  explicit MessageGenerator(std::uint64_t seed) : engine_(seed) {}

  // Variant `index` (0 to 20), valid under every rule of the validation.
  ServerMessage message(std::size_t index) {
    // The case numbers must follow the order of the alternatives in ServerMessage;
    // generated_test.cpp asserts that the index matches. An index above 20 also gives Ended.
    switch (index) {
      case 0: return State{pick<SessionRole>(), text(1, 40), millis()};
      case 1: return Tokens{list(0, 6, [this] { return token(); })};
      case 2: return roster();
      case 3: return card();
      case 4: return CardWithdrawn{millis()};
      case 5: return Notes{text(0, 200)};
      case 6:
        return Wrap{text(0, 50), list(0, 4, [this] { return fragment(); }), list(0, 4, [this] { return text(0, 20); })};
      case 7: return catch_up_result();
      case 8: return CatchUpEmpty{window_min(), pick<EmptyReason>()};
      case 9: return SuggestResult{millis(), millis(), list(1, 3, [this] { return suggestion(); })};
      case 10: return SuggestEmpty{pick<EmptyReason>()};
      case 11: return AssistEmpty{pick<AssistEmptyReason>()};
      case 12: return ClassOver{millis()};
      case 13: return KeptGoing{};
      case 14: return Answer{millis(), pick<AnswerState>(), maybe([this] { return text(0, 30); })};
      case 15: return slides();
      case 16:
        // below() gives 0 to 4294967294, so adding 1 avoids the forbidden 0 and still fits 32
        // bits.
        return SlideNow{text(1, 20), static_cast<std::uint32_t>(1 + below(std::numeric_limits<std::uint32_t>::max())),
                        maybe([this] { return text(0, 30); })};
      case 17: return Mode{pick<SessionMode>(), pick<ModeReason>(), seconds()};
      case 18: return points();
      case 19: return Ack{millis()};
      default: return Ended{pick<EndReason>()};
    }
  }

  // Public, so a test can take raw numbers from the same stream; doing so shifts the messages that
  // follow.
  std::uint64_t bits() { return engine_(); }

 private:
  // Returns 0 to n - 1. The zero case avoids a division by zero and draws nothing. The slight bias
  // of the remainder does not matter for test data.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : bits() % n; }
  bool coin() { return (bits() & 1) != 0; }

  template <class E>
  E pick() {
    // The cast relies on the enum's values running from 0 without gaps, one for each entry in
    // enum_names.
    return static_cast<E>(below(enum_names<E>.size()));
  }

  template <class F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    // The coin is drawn first and `make` runs only when it succeeds, so an absent field uses up a
    // single draw.
    if (coin()) return make();
    return std::nullopt;
  }

  template <class F>
  auto list(std::size_t min, std::size_t max, F make) -> std::vector<decltype(make())> {
    std::vector<decltype(make())> out;
    // Both ends are included: list(1, 3, ...) gives 1 + below(3), so one to three. `min` must not
    // exceed `max`, or the unsigned subtraction wraps.
    const std::size_t n = min + below(max - min + 1);
    for (std::size_t i = 0; i < n; ++i) out.push_back(make());
    return out;
  }

  // The two extremes get a quarter of the draws each, since purely random 64-bit values would
  // almost never hit them.
  Millis millis() {
    switch (below(4)) {
      case 0: return 0;
      case 1: return std::numeric_limits<Millis>::max();
      case 2: return below(10'000'000);
      default: return bits();
    }
  }

  std::uint8_t window_min() {
    static constexpr std::uint8_t kWindows[] = {2, 5, 10};
    return kWindows[below(3)];
  }

  // All results are finite and not negative, as the Mode rule requires. Eighths are exact in
  // binary, and `bits() >> 11` leaves 53 bits, which a double holds exactly, before ldexp scales
  // it down or up. The last case gives 1e-7 to about 9e-7.
  double seconds() {
    switch (below(5)) {
      case 0: return static_cast<double>(below(600));
      case 1: return static_cast<double>(below(60000)) / 8.0;
      case 2: return std::ldexp(static_cast<double>(bits() >> 11), -static_cast<int>(below(80)));
      case 3: return std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(below(40)));
      default: return 1e-7 * static_cast<double>(1 + below(9));
    }
  }

  // A text of min to max UTF-16 units (valid UTF-8), drawn from characters that matter for escaping,
  // byte order and length counting. `link_safe` leaves out the white space that links may not hold.
  std::string text(std::size_t min, std::size_t max, bool link_safe = false) {
    struct Piece {
      std::string_view bytes;
      std::size_t units;
      bool white;
    };
    // `units` is the UTF-16 length, so the emoji counts 2 despite its four bytes. The NUL piece
    // states its length because a view made from the plain literal would stop at it and be empty.
    static constexpr Piece kPieces[] = {
        {"a", 1, false},  {"Z", 1, false},          {"7", 1, false},       {"/", 1, false},    {"\"", 1, false},
        {"\\", 1, false}, {"\x01", 1, false},       {"\x1f", 1, false},    {"\x7f", 1, false}, {"é", 1, false},
        {"⇥", 1, false},  {"\U0001F600", 2, false}, {{"\0", 1}, 1, false}, {" ", 1, true},     {"\n", 1, true},
        {"\t", 1, true},  {"\u00a0", 1, true},      {"\u3000", 1, true},
    };
    std::string out;
    std::size_t units = 0;
    const std::size_t target = min + below(max - min + 1);
    while (units < target) {
      const Piece& piece = kPieces[below(std::size(kPieces))];
      // A piece that would pass `max` is drawn again. With 4 units so far and a target and max of
      // 5, the emoji is refused; with a max of 40 it is taken and the text ends at 6. The loop can
      // finish because pieces of one unit always fit below the target.
      if ((link_safe && piece.white) || units + piece.units > max) continue;
      out += piece.bytes;
      units += piece.units;
    }
    return out;
  }

  std::string base64(std::size_t n) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kAlphabet[below(kAlphabet.size())];
    return out;
  }

  SttToken token() {
    return SttToken{text(0, 12),
                    millis(),
                    millis(),
                    maybe([this] { return text(0, 4); }),
                    coin(),
                    maybe([this] { return text(0, 8); }),
                    maybe([this] { return pick<Role>(); }),
                    maybe([this] { return text(0, 10); })};
  }

  Roster roster() {
    Roster m;
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) {
      // Keys may repeat, above all the empty one, and a repeat replaces the earlier entry, so the
      // roster can end up with fewer than n entries.
      m.roster[text(0, 4)] = RosterEntry{pick<Role>(), maybe([this] { return text(0, 10); })};
    }
    return m;
  }

  Fragment fragment() { return Fragment{text(1, 20), millis()}; }

  KeyedFragment keyed_fragment() {
    // Text and key start at one unit because an empty one fails validation, even where the key is
    // optional.
    return KeyedFragment{text(1, 20), millis(), maybe([this] { return text(1, 8); })};
  }

  Suggestion suggestion() {
    return Suggestion{text(1, 30), millis(), maybe([this] { return text(1, 8); }),
                      maybe([this] { return text(1, 20); })};
  }

  // Answer, key and name are never empty when present, and a present `also` holds one or two
  // entries; the texts that may be empty start at 0.
  Card card() {
    return Card{pick<CardTrigger>(),
                millis(),
                text(0, 20),
                text(0, 40),
                list(0, 4, [this] { return keyed_fragment(); }),
                maybe([this] { return text(1, 60); }),
                maybe([this] { return text(1, 10); }),
                maybe([this] { return coin(); }),
                maybe([this] { return text(1, 10); }),
                maybe([this] { return list(1, 2, [this] { return also(); }); }),
                maybe([this] { return pick<LookupState>(); }),
                maybe([this] { return source(); })};
  }

  CardAlso also() {
    return CardAlso{millis(), text(1, 20), text(1, 30), maybe([this] { return text(1, 8); })};
  }

  WebSource source() {
    // The upper-case scheme exercises the case folding in is_http_link, and link_safe keeps out
    // the white space it refuses.
    std::string url = coin() ? "https://" : "HTTP://";
    url += text(1, 60, true);
    return WebSource{std::move(url), text(0, 300), maybe([this] {
                       // One to 64 characters plus up to two '=' reach both the eight-byte loop
                       // and the single-byte tail of is_png_data_url.
                       return "data:image/png;base64," + base64(1 + below(64)) + std::string(below(3), '=');
                     })};
  }

  CatchUpResult catch_up_result() {
    // `now` is settled first because the lowest number of bullets depends on it: without a now
    // line there must be at least one.
    std::optional<KeyedFragment> now = maybe([this] { return keyed_fragment(); });
    std::vector<KeyedFragment> bullets = list(now ? 0 : 1, 4, [this] { return keyed_fragment(); });
    return CatchUpResult{window_min(),   millis(),           millis(),
                         std::move(now), std::move(bullets), list(0, 3, [this] { return fragment(); })};
  }

  SlideDeck deck() {
    // The cast keeps the low 32 bits, so the whole range of the field can occur.
    const auto u32 = [this] { return static_cast<std::uint32_t>(bits()); };
    return SlideDeck{
        text(1, 12), text(0, 30),        maybe([this] { return text(0, 12); }), pick<DeckKind>(), maybe(u32),
        coin(),      pick<DeckSource>(), maybe([this] { return text(0, 30); }), maybe(u32),       maybe(u32)};
  }

  Slides slides() {
    return Slides{list(0, 4, [this] { return deck(); }), pick<PickedBy>(),
                  maybe([this] { return list(1, 3, [this] { return text(1, 12); }); })};
  }

  Points points() {
    // The upper bounds equal the limits in validate.cpp (topic 60, six items, id 40, text 100, say
    // 220), so texts and lists right at a limit can occur.
    return Points{
        text(0, 60),
        list(0, 6,
             [this] {
               return DiscussionPoint{text(1, 40), text(1, 100), text(1, 220), pick<PointKind>(), pick<PointState>()};
             }),
        maybe([this] { return text(0, 40); }), millis()};
  }

  std::mt19937_64 engine_;
};

}  // namespace vl::protocol::testing
