#include <gtest/gtest.h>

#include "harness.hpp"

namespace vl::client::test {
namespace {

using vl::testing::Peer;
using vl::testing::Received;
using vl::testing::Script;
using vl::testing::SessionService;
using V = std::vector<std::string>;

TEST(Handshake, RefusalsEndTheSessionWithFourEvents) {
  struct Row {
    std::uint16_t code;
    std::string reason;
    std::string drop;
  } rows[] = {
      {4001, "replaced", "drop 0 closed by server (4001): replaced"},
      {1008, "x", "drop 1 closed by server (1008): x"},
      {1008, "", "drop 1 closed by server (1008): "},
  };
  for (const auto& row : rows) {
    SessionService service;
    service.set_fallback(Script{{}, false, [&](Peer& peer) {
                                  peer.expect_hello();
                                  peer.close(row.code, row.reason);
                                }});
    Harness h(fast_config(service.url()));
    EXPECT_EQ(h.until_finished(), (V{"status 0", row.drop, "seconds 0", "status 3"})) << row.code << row.reason;
    EXPECT_EQ(service.connections(), 1u);
  }
}

}  // namespace
}  // namespace vl::client::test
