// Reading an update's address: only https, with a host, an optional port and a path.

#include <gtest/gtest.h>

#include "https_target.hpp"

namespace vl::updater {
namespace {

TEST(HttpsTarget, ReadsOnlyHttpsAddressesWithAHost) {
  struct Row {
    std::string url;
    std::optional<HttpsTarget> want;
  };
  // The accepted rows fix the details. The scheme may be in capitals, and the host keeps its case.
  // The default port 443 is left out of the third field, an IPv6 host loses its brackets in the
  // first field but keeps them in the third, and the fragment is dropped. A missing path becomes
  // "/", also before a query. The last field is true for IP addresses. Ports 0 and 65536 lie just
  // outside the valid range.
  const std::vector<Row> rows = {
      {"https://example.com/a/b.json?x=1#frag", HttpsTarget{"example.com", 443, "example.com", "/a/b.json?x=1", false}},
      {"HTTPS://Example.com:8443", HttpsTarget{"Example.com", 8443, "Example.com:8443", "/", false}},
      {"https://127.0.0.1:9/latest.json", HttpsTarget{"127.0.0.1", 9, "127.0.0.1:9", "/latest.json", true}},
      {"https://[::1]:444/x", HttpsTarget{"::1", 444, "[::1]:444", "/x", true}},
      {"https://host?q", HttpsTarget{"host", 443, "host", "/?q", false}},
      {"http://example.com/", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://example.com:/", std::nullopt},
      {"https://example.com:0/", std::nullopt},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:8x/", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[nothost]/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(read_https_target(row.url), row.want) << row.url;
}

}  // namespace
}  // namespace vl::updater
