#pragma once
// The settings fixed when the program is built: the project's version, and the deployment settings
// (CMake cache variables VL_API_HOST, VL_SESSION_HOST, VL_BACKEND_DOMAIN, VL_UPDATE_ENDPOINT,
// VL_UPDATE_PUBKEY). The page build takes the same variables, so the pages and the native policy
// agree on every host.

#include <string_view>

namespace vl::config {

struct BuildSettings {
  std::string_view version;  // semantic version, the VERSION of the top CMakeLists.txt
  std::string_view api_host;
  std::string_view session_host;
  std::string_view backend_domain;
  std::string_view update_endpoint;  // https address of the signed update manifest
  std::string_view update_pubkey;    // public update-signing key, 152 characters of base64
};

const BuildSettings& build_settings();

}  // namespace vl::config
