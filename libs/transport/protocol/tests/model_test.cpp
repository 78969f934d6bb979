/*
 * Pins the numbering of the message variant and the enumerations at compile time and at run time,
 * along with the names that go with them. Reordering a declaration breaks these checks.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "vl/protocol/enums.hpp"
#include "vl/protocol/messages.hpp"

namespace vl::protocol {
namespace {

TEST(Model, VariantNumbersFollowDeclarationOrder) {
  static_assert(std::is_same_v<std::variant_alternative_t<0, ServerMessage>, State>);
  static_assert(std::is_same_v<std::variant_alternative_t<17, ServerMessage>, Mode>);
  static_assert(std::is_same_v<std::variant_alternative_t<20, ServerMessage>, Ended>);
  EXPECT_EQ(server_message_tag_of(ServerMessage{CatchUpResult{}}), "catch_up_result");
  EXPECT_EQ(server_message_tag_of(ServerMessage{KeptGoing{}}), "kept_going");
}

TEST(Model, EnumValuesAreNumberedInTheOrderOfTheirStrings) {
  static_assert(sizeof(PointKind) == 1);
  EXPECT_EQ(to_string(Role::unknown), "unknown");
  // The enumerator ends in an underscore because class is a C++ keyword; its string has none.
  EXPECT_EQ(to_string(ModeReason::class_), "class");
  EXPECT_EQ(std::to_underlying(PickedBy::student), 2);
  // week_limit is 3 here and 2 in EmptyReason, so numbers must not be carried between the two.
  EXPECT_EQ(std::to_underlying(AssistEmptyReason::week_limit), 3);
  EXPECT_EQ(std::to_underlying(EmptyReason::week_limit), 2);
  EXPECT_EQ(enum_names<EndReason>.size(), 5U);
}

}  // namespace
}  // namespace vl::protocol
