#include <gtest/gtest.h>

#include "vl/app/assemble.hpp"
#include "vl/protocol/pages.hpp"
#include "vl/recorder/status.hpp"

namespace vl::app {
namespace {

using shell::Delivery;

protocol::Tokens words(std::string text) {
  protocol::SttToken token;
  token.text = std::move(text);
  token.end_ms = 400;
  token.is_final = true;
  return protocol::Tokens{{token}};
}

protocol::SlideNow slide() {
  protocol::SlideNow now;
  now.deck_id = "d";
  now.n = 2;
  return now;
}

// The rule reads the type from the pages' form of a message, as the forwarder writes it.
TEST(PageDelivery, WordsWaitForAHiddenPageAcknowledgementsForTheNextEventTheRestGoesAtOnce) {
  struct Row {
    const char* what;
    protocol::ServerMessage message;
    Delivery delivery;
  };
  const Row rows[] = {
      {"words", words("ack"), Delivery::when_shown},
      {"no words", protocol::Tokens{}, Delivery::when_shown},
      {"acknowledgement", protocol::Ack{.at_ms = 2000}, Delivery::with_next},
      {"card withdrawn", protocol::CardWithdrawn{.at_ms = 1}, Delivery::at_once},
      {"slide", slide(), Delivery::at_once},
      {"roster", protocol::Roster{}, Delivery::at_once},
      {"kept going", protocol::KeptGoing{}, Delivery::at_once},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(page_delivery(recorder::kSessionMessageEvent, protocol::serialize_server_message(row.message)),
              row.delivery)
        << row.what;
  }
  // Only server messages wait: the same text under another event goes at once.
  const std::string ack = protocol::serialize_server_message(protocol::Ack{.at_ms = 2000});
  EXPECT_EQ(page_delivery("capture://notice", ack), Delivery::at_once);
  EXPECT_EQ(page_delivery(recorder::kSessionMessageEvent, R"({"type":"acks","at_ms":1})"), Delivery::at_once);
}

}  // namespace
}  // namespace vl::app
