// Properties over generated valid messages.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_generator.hpp"
#include "vl/protocol/pages.hpp"
#include "vl/protocol/read.hpp"
#include "vl/protocol/validate.hpp"

namespace vl::protocol {
namespace {

constexpr int kRounds = 60;  // per variant

TEST(Generated, EveryGeneratedMessageIsValid) {
  testing::MessageGenerator generate(1);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t variant = 0; variant < kServerMessageTags.size(); ++variant) {
      const ServerMessage message = generate.message(variant);
      ASSERT_EQ(message.index(), variant);
      const Validation valid = validate_server_message(message);
      EXPECT_TRUE(valid.has_value()) << kServerMessageTags[variant] << ": " << valid.error();
    }
  }
}

// An independent reader sees well-formed JSON and writes the same bytes back: escaping, member
// order and number forms agree with an established writer. Seconds are compared as numbers, since
// the pages' form of a double is our own.
TEST(Generated, AnIndependentReaderAgreesWithThePagesForm) {
  testing::MessageGenerator generate(2);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t variant = 0; variant < kServerMessageTags.size(); ++variant) {
      const ServerMessage message = generate.message(variant);
      const std::string text = serialize_server_message(message);
      const auto document = nlohmann::ordered_json::parse(text, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << text;
      EXPECT_EQ(document.at("type"), kServerMessageTags[variant]);
      if (const auto* mode = std::get_if<Mode>(&message)) {
        EXPECT_EQ(document.at("discussion_left_s").get<double>(), mode->discussion_left_s) << text;
      } else {
        EXPECT_EQ(document.dump(), text);
      }
    }
  }
}

// The pages' form is also a text the service could have sent: reading it gives the same message.
TEST(Generated, ReadingThePagesFormGivesTheSameMessage) {
  testing::MessageGenerator generate(3);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t variant = 0; variant < kServerMessageTags.size(); ++variant) {
      const ServerMessage message = generate.message(variant);
      const std::string text = serialize_server_message(message);
      const auto read = parse_server_message(text);
      ASSERT_TRUE(read.has_value()) << text << "\n" << read.error();
      EXPECT_TRUE(*read == message) << text << "\nwritten again: " << serialize_server_message(*read);
    }
  }
}

}  // namespace
}  // namespace vl::protocol
