/*
 * Pins down which server messages the validator accepts, the exact error text of a refusal, and
 * which rule speaks first when a message breaks several. Helpers build a message that passes, a
 * small change breaks one or two of its fields, and a shared table runner compares the outcome
 * with the expected text. The scans for links, PNG data URLs and UTF-16 length are also called
 * directly, the last two with every byte value at every offset of a short text. Replaced global
 * new and delete feed a per-thread counter, which one test switches on just around the call it
 * measures.
 */
#include "vl/protocol/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

// Counts the allocations made while `counting` is set, for the rule that passing checks allocate nothing.
namespace {
// Per thread, so allocations on other threads never reach the count. It stays false outside the
// measured calls, because the test framework allocates too.
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

// Replaces the global operator for the whole test program; the default array form forwards here as
// well. Nothing in the body may itself use new, or it would call itself without end.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would be taken for exhausted memory, so a request for no
  // bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete must hand it to free.
// The compiler may pick the sized form, so that one is replaced too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vl::protocol {
namespace {

// `n` counts units, not bytes: repeat(kGrin, 30) is 120 bytes of UTF-8 and 60 UTF-16 units.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

constexpr std::string_view kGrin = "\U0001F600";  // two UTF-16 units

// The passing baseline for card rows. It holds exactly one fragment, with its key absent, and the
// rows that write to fragments[0] rely on that.
Card card() { return Card{CardTrigger::name, 1, "c", "x", {{"point", 1, std::nullopt}}, {}, {}, {}, {}, {}, {}, {}}; }

// The passing baseline for catch-ups. `now` is set here, so the changes that write through c.now->
// are valid; clearing it leaves neither a now line nor a bullet.
CatchUpResult catch_up() { return CatchUpResult{5, 0, 10, KeyedFragment{"now", 1, std::nullopt}, {}, {}}; }

DiscussionPoint point() { return DiscussionPoint{"p1", "text", "say", PointKind::fact, PointState::open}; }

Points points(std::vector<DiscussionPoint> items) { return Points{"topic", std::move(items), std::nullopt, 0}; }

WebSource source(std::string url, std::optional<std::string> icon = std::nullopt) {
  return WebSource{std::move(url), "title", std::move(icon)};
}

// Applies `change` to a fresh card, so rows can't affect each other and a refusal comes only from
// what the row altered.
template <class F>
Card card_with(F change) {
  Card c = card();
  change(c);
  return c;
}

template <class F>
CatchUpResult catch_up_with(F change) {
  CatchUpResult c = catch_up();
  change(c);
  return c;
}

// The one deck has a non-empty id, so the deck rule passes and only `switched_from` decides the
// outcome.
Slides slides(std::optional<std::vector<std::string>> switched_from) {
  SlideDeck deck{"d", "t", std::nullopt, DeckKind::pdf, std::nullopt, true, DeckSource::own, std::nullopt, {}, {}};
  return Slides{{deck}, PickedBy::guess, std::move(switched_from)};
}

// `error` is a view and owns nothing, so it must refer to text that outlives the table; the rows
// give it string literals.
struct Row {
  const char* what;
  ServerMessage message;
  std::string_view error;  // empty: the message passes
};

void run(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Validation result = validate_server_message(row.message);
    if (row.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a result that passed.
      EXPECT_TRUE(result.has_value()) << row.what << ": " << result.error();
    } else {
      // Must be an ASSERT: the next line reads error(), which a passing result doesn't have. It
      // returns from this function only, so later rows are skipped while the calling test goes on.
      ASSERT_FALSE(result.has_value()) << row.what;
      EXPECT_EQ(result.error(), row.error) << row.what;
    }
  }
}

// Rows that break two rules fix the order: fragments, answer, key, and the also list before the
// source. Reordering the checks changes which text is returned and fails these rows.
TEST(Validate, StateCardWrap) {
  run({
      {"empty session id", State{SessionRole::source, "", 0}, "session_id must not be empty"},
      {"blank session id", State{SessionRole::source, " ", 0}, ""},
      {"plain card", card(), ""},
      {"card without fragments, empty concept and context",
       Card{CardTrigger::assist, 0, "", "", {}, {}, {}, {}, {}, {}, {}, {}}, ""},
      {"empty fragment text before empty answer", card_with([](Card& c) {
         c.fragments[0].text = "";
         c.answer = "";
       }),
       "fragments[].text must not be empty"},
      {"empty fragment key", card_with([](Card& c) { c.fragments[0].key = ""; }), "fragments[].key must not be empty"},
      {"second fragment checked after the first's key", card_with([](Card& c) {
         // The second fragment has an empty text and the first an empty key. Checking all texts
         // before any key would report the text; the expected answer shows each fragment is
         // finished before the next.
         c.fragments.push_back({"", 2, std::nullopt});
         c.fragments[0].key = "";
       }),
       "fragments[].key must not be empty"},
      {"empty answer before empty key", card_with([](Card& c) {
         c.answer = "";
         c.key = "";
       }),
       "answer must not be empty"},
      {"empty key", card_with([](Card& c) { c.key = ""; }), "key must not be empty"},
      {"empty name", card_with([](Card& c) { c.name = ""; }), "name must not be empty"},
      {"empty also", card_with([](Card& c) { c.also.emplace(); }), "also must hold one or two"},
      {"three also", card_with([](Card& c) {
         // Each entry is good by itself, so only the count of three can be refused.
         c.also = std::vector<CardAlso>(3, CardAlso{1, "q", "a", {}});
       }),
       "also must hold one or two"},
      {"two also", card_with([](Card& c) {
         c.also = std::vector<CardAlso>(2, CardAlso{1, "q", "a", "k"});
       }),
       ""},
      {"also before source", card_with([](Card& c) {
         // emplace() makes the list present but empty, which is refused; an absent list, as in the
         // plain card, passes.
         c.also.emplace();
         c.source = source("ftp://x");
       }),
       "also must hold one or two"},
      {"steps and lookup are not read", card_with([](Card& c) {
         c.steps = false;
         c.lookup = LookupState::thinking;
       }),
       ""},
      {"empty owe text", Wrap{"", {{"a", 1}, {"", 2}}, {""}}, "owe[].text must not be empty"},
      {"wrap with empty about and gaps", Wrap{"", {}, {"", ""}}, ""},
  });
}

TEST(Validate, AlsoEntries) {
  const auto with_also = [](CardAlso entry) {
    return card_with([&](Card& c) { c.also = std::vector<CardAlso>{entry}; });
  };
  // The first three rows fill one more field each time, so the error moves from context to answer
  // to key.
  run({
      {"empty context before answer", with_also({1, "", "", ""}), "also[].context must not be empty"},
      {"empty answer", with_also({1, "q", "", ""}), "also[].answer must not be empty"},
      {"empty key", with_also({1, "q", "a", ""}), "also[].key must not be empty"},
      {"every rule of an entry before the next", card_with([](Card& c) {
         // The first entry fails its last rule and the second its first. A check going field by
         // field across entries would report the context instead.
         c.also = std::vector<CardAlso>{{1, "q", "a", ""}, {2, "", "", std::nullopt}};
       }),
       "also[].key must not be empty"},
  });
  EXPECT_EQ(validate_also({}).error(), "also must hold one or two");
}

TEST(Validate, SourceRulesInTheirOrder) {
  const auto with_source = [](WebSource s) { return card_with([&](Card& c) { c.source = std::move(s); }); };
  const std::string long_url = "ftp://" + repeat("a", 1995);  // 2001 long and not a link
  const std::string icon_prefix = "data:image/png;base64,";
  run({
      {"capital scheme", with_source(source("HTTPS://x")), ""},
      {"http", with_source(source("http://x")), ""},
      {"url length before url form", with_source(source(long_url)), "source.url must be at most 2000 long"},
      {"url of 2000", with_source(source("https://" + repeat("a", 1992))), ""},
      {"not a link", with_source(source("ftp://x")), "source.url must be an http(s) link"},
      {"title of 301", with_source(WebSource{"https://x", repeat("t", 301), {}}),
       "source.title must be at most 300 long"},
      {"empty title", with_source(WebSource{"https://x", "", {}}), ""},
      {"icon length before icon form", with_source(source("https://x", repeat("=", 16001))),
       "source.icon must be at most 16000 long"},
      {"icon of 16000", with_source(source("https://x", icon_prefix + repeat("A", 16000 - icon_prefix.size()))), ""},
      {"bad icon", with_source(source("https://x", "data:image/jpeg;base64,A")), "source.icon must be a PNG data URL"},
  });
}

TEST(Validate, HttpLink) {
  struct Case {
    std::string_view text;
    bool link;
  };
  // Whitespace is refused anywhere and can't serve as the character needed after "://". The
  // refused characters are ones JavaScript's \s matches; U+0085, U+200B and control bytes such as
  // 0x01 are not among them and pass. The scheme ignores case.
  const Case cases[] = {
      {"https://a", true},        {"HtTpS://a", true},        {"http://a", true},
      {"HTTP://a/b?c#d", true},   {"https://", false},        {"http://", false},
      {"ftp://a", false},         {"https:/a", false},        {"", false},
      {" https://a", false},      {"https://a b", false},     {"https://a\tb", false},
      {"https://a\r", false},     {"https://a\x0b", false},   {"https://a\u00a0", false},
      {"https://\u1680", false},  {"https://a\u2000", false}, {"https://a\u200a", false},
      {"https://a\u2028", false}, {"https://a\u2029", false}, {"https://a\u202f", false},
      {"https://a\u205f", false}, {"https://a\u3000", false}, {"https://a\ufeff", false},
      {"https://a\u0085", true},  {"https://a\u200b", true},  {"https://a\x01\x7f", true},
      {"https://é", true},        {"httpx://a", false},       {"https\u00a0://a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_http_link(c.text), c.link) << c.text;
}

TEST(Validate, PngDataUrl) {
  struct Case {
    std::string_view text;
    bool png;
  };
  // At least one base64 character must come before the padding, but the number of "=" isn't
  // checked: "A===" passes. Unlike the link's scheme, the prefix is case-sensitive.
  const Case cases[] = {
      {"data:image/png;base64,A", true},        {"data:image/png;base64,A===", true},
      {"data:image/png;base64,iVBO+/9z", true}, {"data:image/png;base64,", false},
      {"data:image/png;base64,=", false},       {"data:image/png;base64,A=A", false},
      {"DATA:image/png;base64,A", false},       {"data:image/jpeg;base64,A", false},
      {"data:image/png;base64,A-B", false},     {"data:image/png;base64,A B", false},
      {"data:image/png;base64", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_png_data_url(c.text), c.png) << c.text;
}

// The scans take eight bytes at a time: every byte value at every offset of a word, and in the
// bytes left over after the last word, must be judged as the byte-by-byte rules judge it.
TEST(Validate, PngDataUrlJudgesEveryByteAtEveryOffset) {
  const auto base64 = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  for (int byte = 0; byte < 256; ++byte) {
    // Nineteen characters are two words of eight and three left over, so a changed byte lands in
    // both kinds of place.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string icon = "data:image/png;base64," + std::string(19, 'A');
      // 22 is the length of the prefix, so `at` counts from the first character after it.
      icon[22 + at] = static_cast<char>(byte);
      // An "=" passes only among the trailing ones.
      const bool expected = base64(static_cast<unsigned char>(byte)) || (byte == '=' && at == 18);
      ASSERT_EQ(is_png_data_url(icon), expected) << "byte " << byte << " at " << at;
    }
  }
}

TEST(Validate, Utf16LengthCountsEveryByteAtEveryOffset) {
  for (int byte = 0; byte < 256; ++byte) {
    // Units follow from the byte alone: ASCII 1, continuation bytes 0, lead bytes of two- and
    // three-byte forms 1, from 0xF0 up 2. The grin, F0 9F 98 80, thus gives 2+0+0+0.
    const std::uint64_t units = byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xF0 ? 1 : 2;
    // 35 bytes are four words and three over; the 34 untouched letters count one each.
    for (std::size_t at = 0; at < 35; ++at) {
      std::string text(35, 'a');
      text[at] = static_cast<char>(byte);
      ASSERT_EQ(utf16_len(text), 34 + units) << "byte " << byte << " at " << at;
    }
  }
  // One unit of text is 1+2+3+4 = 10 bytes and 1+1+1+2 = 5 UTF-16 units. Ten is no multiple of
  // eight, so the characters shift against the words from one repeat to the next.
  EXPECT_EQ(utf16_len(repeat("aé⇥😀", 9)), 9U * 5U);
}

TEST(Validate, Utf16Length) {
  EXPECT_EQ(utf16_len(""), 0U);
  EXPECT_EQ(utf16_len("abc"), 3U);
  EXPECT_EQ(utf16_len("é"), 1U);
  EXPECT_EQ(utf16_len("⇥"), 1U);
  EXPECT_EQ(utf16_len(kGrin), 2U);
  // The length is given because a view made from the bare literal would end at the zero byte.
  EXPECT_EQ(utf16_len(std::string_view("a\0b", 3)), 3U);
  // Counted from the bytes alone, whatever they are.
  EXPECT_EQ(utf16_len("\xff\x80\xc0"), 3U);
}

TEST(Validate, CatchUps) {
  run({
      {"window before now", catch_up_with([](CatchUpResult& c) {
         c.window_min = 7;
         c.now->text = "";
       }),
       "window_min must be 2, 5 or 10, not 7"},
      {"window 10", catch_up_with([](CatchUpResult& c) { c.window_min = 10; }), ""},
      {"window 2", catch_up_with([](CatchUpResult& c) { c.window_min = 2; }), ""},
      {"empty now text", catch_up_with([](CatchUpResult& c) { c.now->text = ""; }), "now.text must not be empty"},
      {"empty now key", catch_up_with([](CatchUpResult& c) { c.now->key = ""; }), "now.key must not be empty"},
      {"no now, no bullet", catch_up_with([](CatchUpResult& c) { c.now.reset(); }),
       "a catch-up needs a now line or a bullet"},
      {"no now, one bullet", catch_up_with([](CatchUpResult& c) {
         // A bullet alone is enough to replace the missing now line.
         c.now.reset();
         c.bullets.push_back({"b", 1, std::nullopt});
       }),
       ""},
      {"empty bullet key", catch_up_with([](CatchUpResult& c) {
         // A present but empty key is refused, while std::nullopt in the row above passes.
         c.bullets.push_back({"b", 1, ""});
       }),
       "bullets[].key must not be empty"},
      {"empty bullet text before alert", catch_up_with([](CatchUpResult& c) {
         c.bullets.push_back({"", 1, std::nullopt});
         c.alerts.push_back({"", 1});
       }),
       "bullets[].text must not be empty"},
      {"empty alert", catch_up_with([](CatchUpResult& c) {
         c.alerts.push_back({"", 1});
       }),
       "alerts[].text must not be empty"},
      {"from after to", catch_up_with([](CatchUpResult& c) { c.from_ms = 99; }), ""},
      {"empty window 0", CatchUpEmpty{0, EmptyReason::week_limit}, "window_min must be 2, 5 or 10, not 0"},
      {"empty window 255", CatchUpEmpty{255, EmptyReason::no_answer}, "window_min must be 2, 5 or 10, not 255"},
      {"empty window 5", CatchUpEmpty{5, EmptyReason::nothing_heard}, ""},
  });
}

TEST(Validate, SuggestionsSlidesSlideNowMode) {
  // Key and quote are absent here, which passes; the rows below give them as empty strings, which
  // doesn't.
  const Suggestion q{"q", 1, std::nullopt, std::nullopt};
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so a plain "less than zero" check would let it through;
  // its row guards that. Negative zero passes because it equals zero. The default deck has an
  // empty id and is reported before the empty `switched_from`.
  run({
      {"no question", SuggestResult{0, 1, {}}, "questions must hold one to three"},
      {"four questions", SuggestResult{0, 1, {q, q, q, q}}, "questions must hold one to three"},
      {"three questions", SuggestResult{0, 1, {q, q, q}}, ""},
      {"empty text", SuggestResult{0, 1, {q, {"", 1, "", ""}}}, "questions[].text must not be empty"},
      {"empty key", SuggestResult{0, 1, {{"t", 1, "", ""}}}, "questions[].key must not be empty"},
      {"empty quote", SuggestResult{0, 1, {{"t", 1, "k", ""}}}, "questions[].quote must not be empty"},
      {"every rule of a question before the next", SuggestResult{0, 1, {{"t", 1, "k", ""}, {"", 1, "", ""}}},
       "questions[].quote must not be empty"},
      {"no switched_from", slides(std::nullopt), ""},
      {"empty switched_from", slides(std::vector<std::string>{}), "switched_from must not be empty"},
      {"empty entry before list", slides(std::vector<std::string>{"", "a"}), "switched_from[] must not be empty"},
      {"empty deck id", Slides{{SlideDeck{}}, PickedBy::heard, std::vector<std::string>{}},
       "decks[].id must not be empty"},
      {"deck id before n", SlideNow{"", 0, std::nullopt}, "deck_id must not be empty"},
      {"n 0", SlideNow{"d", 0, std::nullopt}, "n starts at 1"},
      {"n 1", SlideNow{"d", 1, std::nullopt}, ""},
      {"zero left", Mode{SessionMode::discussion, ModeReason::student, 0.0}, ""},
      {"negative zero left", Mode{SessionMode::discussion, ModeReason::student, -0.0}, ""},
      {"12.5 left", Mode{SessionMode::lecture, ModeReason::class_, 12.5}, ""},
      {"-0.001 left", Mode{SessionMode::lecture, ModeReason::class_, -0.001},
       "discussion_left_s must be a number, not negative"},
      {"infinity left", Mode{SessionMode::lecture, ModeReason::class_, inf},
       "discussion_left_s must be a number, not negative"},
      {"NaN left", Mode{SessionMode::lecture, ModeReason::hours_used, std::nan("")},
       "discussion_left_s must be a number, not negative"},
  });
}

TEST(Validate, Points) {
  DiscussionPoint empty_id = point();
  empty_id.id = "";
  // Wraps one changed item in an otherwise good message, so the count and topic rules pass and the
  // item's own rules decide.
  const auto with = [](auto change) {
    DiscussionPoint p = point();
    change(p);
    return points({p});
  };
  // Lengths are in UTF-16 units: 30 grins make 60 and pass though they take 120 bytes, while 31
  // make 62 and fail. Of the seven items the first also has an empty id, yet the count is
  // reported.
  run({
      {"topic of 60", Points{repeat("a", 60), {}, std::nullopt, 0}, ""},
      {"topic of 61", Points{repeat("a", 61), {}, std::nullopt, 0}, "topic must be at most 60 long"},
      {"topic of 30 astral", Points{repeat(kGrin, 30), {}, std::nullopt, 0}, ""},
      {"topic of 31 astral", Points{repeat(kGrin, 31), {}, std::nullopt, 0}, "topic must be at most 60 long"},
      {"empty topic", Points{"", {}, std::nullopt, 0}, ""},
      {"count before entries", points({empty_id, point(), point(), point(), point(), point(), point()}),
       "items must hold at most 6"},
      {"six items", points(std::vector<DiscussionPoint>(6, point())), ""},
      {"empty id before long text", with([](DiscussionPoint& p) {
         p.id = "";
         p.text = repeat("t", 101);
       }),
       "items[].id must not be empty"},
      {"id of 41", with([](DiscussionPoint& p) { p.id = repeat("i", 41); }), "items[].id must be at most 40 long"},
      {"empty text", with([](DiscussionPoint& p) { p.text = ""; }), "items[].text must not be empty"},
      {"text of 101", with([](DiscussionPoint& p) { p.text = repeat("t", 101); }),
       "items[].text must be at most 100 long"},
      {"empty say", with([](DiscussionPoint& p) { p.say = ""; }), "items[].say must not be empty"},
      {"say of 220", with([](DiscussionPoint& p) { p.say = repeat("s", 220); }), ""},
      {"say of 221", with([](DiscussionPoint& p) { p.say = repeat("s", 221); }),
       "items[].say must be at most 220 long"},
      {"every rule of an item before the next item", [] {
         // The first item breaks its last rule and the second its first, so the expected text
         // shows that items are checked one after another.
         DiscussionPoint long_say = point();
         long_say.say = repeat("s", 221);
         DiscussionPoint no_id = point();
         no_id.id = "";
         return points({long_say, no_id});
       }(),
       "items[].say must be at most 220 long"},
  });
}

TEST(Validate, PassingRulesAllocateNothing) {
  Card full = card();
  full.answer = "a";
  full.also = std::vector<CardAlso>{{1, "q", "a", "k"}};
  // Both strings stay under their limits, at 1520 and 15022 characters, but are far too long for a
  // string's inner buffer, so copying either would show up in the count.
  full.source = source("https://example.org/" + repeat("p", 1500), "data:image/png;base64," + repeat("A", 15000));
  const ServerMessage messages[] = {full, catch_up(), points(std::vector<DiscussionPoint>(6, point())),
                                    slides(std::vector<std::string>{"a"}), SlideNow{"d", 3, "t"}};
  for (const ServerMessage& message : messages) {
    allocations = 0;
    // Counting covers only the call. Its outcome is kept in a bool and counting stopped before the
    // expectations run, since they may allocate.
    counting = true;
    const bool passed = validate_server_message(message).has_value();
    counting = false;
    EXPECT_TRUE(passed);
    EXPECT_EQ(allocations, 0) << "variant " << message.index();
  }
  // The counter sees the error text of a failing rule.
  allocations = 0;
  // Without this check the zeros above would also appear if the replaced new were not in use. The
  // expected text has 25 characters, more than the common string implementations store without
  // allocating.
  counting = true;
  const bool failed = !validate_server_message(SlideNow{"", 0, "t"}).has_value();
  counting = false;
  EXPECT_TRUE(failed);
  EXPECT_GT(allocations, 0);
}

TEST(Validate, VariantsWithoutRulesAlwaysPass) {
  // Empty strings and zeros, refused in some fields of other messages, pass here. Adding a rule to
  // one of these types means moving its row to a table that expects an error.
  run({
      {"tokens", Tokens{{SttToken{"", 5, 1, "", false, "", {}, ""}}}, ""},
      {"roster", Roster{{{"", RosterEntry{Role::unknown, ""}}}}, ""},
      {"card_withdrawn", CardWithdrawn{}, ""},
      {"notes", Notes{""}, ""},
      {"suggest_empty", SuggestEmpty{}, ""},
      {"assist_empty", AssistEmpty{AssistEmptyReason::week_limit}, ""},
      {"class_over", ClassOver{}, ""},
      {"kept_going", KeptGoing{}, ""},
      {"answer", Answer{0, AnswerState::done, ""}, ""},
      {"ack", Ack{}, ""},
      {"ended", Ended{EndReason::error}, ""},
  });
}

}  // namespace
}  // namespace vl::protocol
