/*
 * Builds a fixed list of server messages on first use, all drawing their words from one seeded
 * generator. The builders share that generator's state, so the order of the entries and the number
 * of draws in each decide the text of everything after them: a new entry or an extra draw early in
 * the list changes the later messages.
 */
#include "corpus.hpp"

#include <cstdint>
#include <random>
#include <string>

namespace vl::bench {
namespace {

using namespace vl::protocol;

// Words from a fixed-seed engine (its output is fixed by the standard), so that the corpus is the
// same in every run.
class Words {
 public:
  std::string next(std::size_t count) {
    // The quoted word and the one ending in a newline need escapes in JSON, so the texts are not
    // all plain runs of letters.
    static constexpr const char* kWords[] = {"the",    "lecture", "gradient", "of",     "energy", "we",
                                             "see",    "that",    "matrix",   "proof",  "é",      "\"q\"",
                                             "vector", "and",     "so",       "notice", "field",  "line\n"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      // A plain remainder keeps the choice reproducible; the results of
      // std::uniform_int_distribution may differ between standard libraries.
      out += kWords[bits() % std::size(kWords)];
    }
    return out;
  }
  std::uint64_t bits() { return engine_(); }

 private:
  std::mt19937_64 engine_{20261216};
};

// prefix + decimal n (appended rather than concatenated: g++ 12 warns falsely on the latter at -O3).
std::string numbered(std::string_view prefix, std::size_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

Tokens tokens(Words& words, std::size_t count) {
  Tokens m;
  for (std::size_t i = 0; i < count; ++i) {
    // Tokens start 400 apart and last 380, so they never overlap: token 2 runs from 60800 to 61180
    // and token 3 starts at 61200.
    const Millis start = 60000 + 400 * i;
    m.tokens.push_back(SttToken{words.next(3), start, start + 380, numbered("S", i % 3), i % 4 != 0,
                                numbered("seg-", i / 8), Role::professor, std::nullopt});
  }
  return m;
}

Card card_with_icon(Words& words) {
  std::string icon = "data:image/png;base64,";
  // The array also holds a terminating zero, which the remainder by 64 never picks. The icon grows
  // to 16000 characters, prefix included, and is random text rather than a real image.
  static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (icon.size() < 16000) icon += kBase64[words.bits() % 64];
  // Braced initializers are evaluated left to right, so the word draws inside happen in a fixed
  // order.
  Card card{CardTrigger::question,
            125000,
            "Eigenvalues",
            words.next(20),
            {},
            words.next(40),
            "eigen",
            true,
            "Ann",
            std::vector<CardAlso>{{126000, words.next(10), words.next(25), "basis"}},
            LookupState::not_found,
            WebSource{"https://example.org/linear-algebra/eigenvalues", "Eigenvalues", std::move(icon)}};
  for (int i = 0; i < 4; ++i) card.fragments.push_back({words.next(12), 120000 + 1000ULL * i, "matrix"});
  return card;
}

Slides slides(Words& words, std::size_t count) {
  Slides m{{}, PickedBy::heard, std::vector<std::string>{"deck-3"}};
  for (std::size_t i = 0; i < count; ++i) {
    // For example, deck 25 gets "Module 2", 35 from 10 + 25 % 40, and 2 and 6 as its last two
    // numbers.
    m.decks.push_back(SlideDeck{numbered("deck-", i), words.next(4),
                                i % 2 ? std::optional<std::string>(numbered("Module ", i / 10)) : std::nullopt,
                                DeckKind::slides, static_cast<std::uint32_t>(10 + i % 40), true, DeckSource::canvas,
                                numbered("https://canvas.example.edu/files/", i),
                                static_cast<std::uint32_t>(1 + i / 20), static_cast<std::uint32_t>(1 + i % 20)});
  }
  return m;
}

Roster roster(Words& words, std::size_t count) {
  Roster m;
  for (std::size_t i = 0; i < count; ++i) {
    // Every third entry, from the first, has no name and draws no words: S3 gets role value 3 and
    // no name.
    m.roster[numbered("S", i)] =
        RosterEntry{static_cast<Role>(i % 4), i % 3 ? std::optional<std::string>(words.next(2)) : std::nullopt};
  }
  return m;
}

}  // namespace

const std::vector<CorpusEntry>& corpus() {
  static const std::vector<CorpusEntry> entries = [] {
    Words words;
    std::vector<CorpusEntry> list;
    list.push_back({"tokens", tokens(words, 2)});
    list.push_back({"tokens_burst", tokens(words, 30)});
    list.push_back({"card_icon", card_with_icon(words)});
    list.push_back({"slides_200", slides(words, 200)});
    list.push_back({"roster_30", roster(words, 30)});
    return list;
  }();
  return entries;
}

}  // namespace vl::bench
