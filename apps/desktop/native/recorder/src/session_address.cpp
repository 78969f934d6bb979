// The recorder's words for a session address the session client would refuse.
#include "vl/client/session_address.hpp"
#include "vl/recorder/start.hpp"

namespace vl::recorder {

// Turns the fault found by the session client's own address reader into a sentence; an empty
// result means the address could be read. start_capture_command calls this before capture_start,
// so a refused address starts no thread and opens no device.
std::expected<void, std::string> check_session_url(std::string_view url) {
  auto address = client::read_session_address(url);
  if (address) return {};
  switch (address.error().fault) {
    case client::AddressFault::Scheme:
    case client::AddressFault::PlainRemote: return std::unexpected(std::string("the session address must start with wss://"));
    case client::AddressFault::NotUrl: return std::unexpected(std::string("the session address is not a valid URL"));
    case client::AddressFault::Fragment:
      return std::unexpected(std::string("the session address must not have a fragment"));
    case client::AddressFault::NoHost: return std::unexpected(std::string("the session address has no host"));
    case client::AddressFault::Port: return std::unexpected(std::string("the session address has an invalid port"));
    case client::AddressFault::ServerName:
      return std::unexpected(std::string("the session address has an invalid host name"));
  }
  // Reached only by a fault value outside the cases above, which gets the same text as NotUrl.
  return std::unexpected(std::string("the session address is not a valid URL"));
}

}  // namespace vl::recorder
