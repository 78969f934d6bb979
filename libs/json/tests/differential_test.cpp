// Mutated valid frames: our reader accepts exactly what a strict validator accepts.

#include "differential.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vl::json {
namespace {

const std::vector<std::string> kFrames = {
    R"({"type":"ack","at_ms":5})",
    R"({"type":"tokens","tokens":[{"text":"h\u00e9llo","start_ms":0,"end_ms":120,"speaker":"S1","is_final":true},["w",1,2.5e1,null,false]]})",
    R"({"type":"roster","roster":{"S1":{"role":"professor","name":"Dr \"K\""},"S2":["student",null]}})",
    R"({"type":"mode","mode":{"discussion":{}},"reason":"class","discussion_left_s":-0.0})",
    "{\"type\":\"notes\",\n \"outline\":\"\\ud83d\\ude00 \xC3\xA9\xE2\x82\xAC\\n\\t\\/\"}",
    R"(["slide_now","d",12,null])",
};

// One random edit of the kinds that break JSON in interesting places.
std::string mutate(std::string text, std::mt19937& rng) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kBytes = "{}[],:\"\\0123456789-+.eEtrufalsn \t\n\r\0\x7f\x80\xC3\xA9\xED\xF0"sv;
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = pick(text.size());
    switch (pick(5)) {
      case 0: text[at] = kBytes[pick(kBytes.size())]; break;
      case 1: text.insert(at, 1, kBytes[pick(kBytes.size())]); break;
      case 2: text.erase(at, 1 + pick(3)); break;
      case 3: text.insert(at, text.substr(pick(text.size()), 1 + pick(8))); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

TEST(Differential, MutatedFramesAreJsonExactlyWhenTheValidatorSaysSo) {
  std::mt19937 rng(20261216);
  int accepted = 0;
  for (const std::string& frame : kFrames) {
    ASSERT_TRUE(read(frame)) << frame;
    for (int i = 0; i < 4000; ++i) {
      const std::string text = mutate(frame, rng);
      const auto ours = read(text);
      accepted += ours ? 1 : 0;
      ASSERT_TRUE(testing::agrees_with_validator(text))
          << "text: " << text << "\nours: " << (ours ? std::string("accepted") : ours.error());
    }
  }
  // The mutations must reach both answers to mean anything.
  EXPECT_GT(accepted, 500);
}

// The texts on which the two differ by design: the validator accepts them, our reader refuses them
// by a rule of its own (or takes the whole text where the validator stops at a NUL byte).
TEST(Differential, OnlyOurOwnRulesExplainADifference) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "\xEF\xBB\xBF{}",                               // the validator skips a byte-order mark
      "{}\0x"s,                                       // and ends the text at a NUL byte
      std::string(128, '[') + std::string(128, ']'),  // 128 open containers
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    EXPECT_FALSE(read(text)) << text;
    EXPECT_TRUE(testing::agrees_with_validator(text)) << text;
  }
  // Our own rules excuse only our refusals, and only with their own texts.
  EXPECT_FALSE(testing::refused_by_own_rule("\xEF\xBB\xBF{}", "trailing characters at line 1 column 6"));
}

}  // namespace
}  // namespace vl::json
