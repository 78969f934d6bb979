#include <gtest/gtest.h>

#include "vl/protocol/enums.hpp"
#include "vl/protocol/messages.hpp"

namespace vl::protocol {
namespace {

TEST(Model, VariantNumbersFollowDeclarationOrder) {
  static_assert(server_message_index<State> == 0);
  static_assert(server_message_index<Mode> == 17);
  static_assert(server_message_index<Ended> == 20);
  EXPECT_EQ(server_message_tag<CatchUpResult>, "catch_up_result");
  EXPECT_EQ(server_message_tag_of(ServerMessage{KeptGoing{}}), "kept_going");
}

TEST(Model, EnumValuesAreNumberedInTheOrderOfTheirStrings) {
  static_assert(sizeof(PointKind) == 1);
  EXPECT_EQ(to_string(Role::unknown), "unknown");
  EXPECT_EQ(to_string(ModeReason::class_), "class");
  EXPECT_EQ(std::to_underlying(PickedBy::student), 2);
  EXPECT_EQ(std::to_underlying(AssistEmptyReason::week_limit), 3);
  EXPECT_EQ(std::to_underlying(EmptyReason::week_limit), 2);
  EXPECT_EQ(enum_names<EndReason>.size(), 5U);
}

}  // namespace
}  // namespace vl::protocol
