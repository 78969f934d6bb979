// The test seams over the client's own assembly; linked into tests only.
#include "assembly.hpp"
#include "vl/client/testing.hpp"

namespace vl::client::testing {

std::expected<SharedTls, std::string> make_tls_config(std::span<const std::string_view> pem_roots) {
  return tls_config_over(pem_roots);
}

std::size_t builtin_root_count() { return client::builtin_root_count(); }

std::expected<NewSession, std::string> new_session_client(TransportConfig config, SharedTls tls,
                                                          SessionTunables tunables, MuxerFactory muxers) {
  return assemble_session(std::move(config), std::move(tls), std::move(tunables),
                          muxers ? std::move(muxers) : ogg_muxer_factory());
}

}  // namespace vl::client::testing
