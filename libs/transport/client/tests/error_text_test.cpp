// The socket errors' texts reach the pages inside "send: {}" and the drop notices: they read the
// same whichever system the program runs on.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <string_view>

#include "connection.hpp"

namespace {

namespace error = boost::asio::error;

// error_text has to supply its own wording: the message built into an error_code comes from the
// system and differs between platforms.
TEST(ErrorText, SocketErrorsReadAlikeOnEverySystem) {
  // The numbers behind these names differ between systems too, so the cases use Asio's names.
  const struct {
    boost::system::error_code ec;
    std::string_view text;
  } cases[] = {
      {error::connection_refused, "IO error: Connection refused"},
      {error::connection_reset, "IO error: Connection reset by peer"},
      {error::connection_aborted, "IO error: Software caused connection abort"},
      {error::timed_out, "IO error: Connection timed out"},
      {error::network_unreachable, "IO error: Network is unreachable"},
      {error::host_unreachable, "IO error: No route to host"},
      {error::broken_pipe, "IO error: Broken pipe"},
      {error::not_connected, "IO error: Transport endpoint is not connected"},
      {error::shut_down, "IO error: Cannot send after transport endpoint shutdown"},
      {error::operation_aborted, "IO error: Operation canceled"},
      {error::eof, "IO error: End of file"},
  };
  // The number is printed on failure because the text alone may not show which local error was
  // met.
  for (const auto& c : cases) EXPECT_EQ(vl::client::error_text(c.ec), c.text) << c.ec.value();
}

// Asio keeps resolver errors in categories of their own, so they are checked apart from the socket
// errors. socket_words returns the bare words, without the "IO error: " prefix that error_text
// puts in front.
TEST(ErrorText, ResolverErrorsReadAlikeOnEverySystem) {
  EXPECT_EQ(vl::client::socket_words(error::host_not_found), "Host not found (authoritative)");
  EXPECT_EQ(vl::client::socket_words(error::host_not_found_try_again),
            "Host not found (non-authoritative), try again later");
  EXPECT_EQ(vl::client::socket_words(error::no_data), "The query is valid, but it does not have associated data");
}

}  // namespace
