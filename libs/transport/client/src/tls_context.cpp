/*
 * Lends out the Asio context inside `tls`, which must outlive the reference.
 */
#include "vl/client/tls_context.hpp"

#include "tls_config.hpp"

namespace vl::client {

boost::asio::ssl::context& tls_context(const TlsConfig& tls) { return tls.context(); }

}  // namespace vl::client
