#pragma once
// The content security policy of the embedded pages and its completion per served page.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::config {

// The deployment hosts the policy names (host names, no scheme).
struct PolicyHosts {
  std::string_view api;             // the lecture service's REST API
  std::string_view session;         // the live session service
  std::string_view backend_domain;  // the hosted backend: sign-in service and storage, any subdomain
};

// The configured policy text, directives joined by "; ". It names no script sources of its own.
std::string policy_text(const PolicyHosts& hosts);

// Nonces (bare base64, without "'nonce-") of the scripts and styles the shell itself injects into
// one page.
struct InjectedSources {
  std::vector<std::string> script_nonces;
  std::vector<std::string> style_nonces;
};

// Completes `policy` for one page. The script sources start from `script-src`, or, when the policy
// has none, from the `default-src` sources (so the page's own module scripts keep loading); the
// page's script hashes and a nonce per injected script follow. Style nonces join the style sources
// the same way. A policy without any of these additions comes back unchanged.
std::string complete_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                            const InjectedSources& injected);

// A fresh nonce: 16 bytes from the system's random source, in standard base64. Fails only when
// that source has none to give; no page should then be served with injected content.
std::expected<std::string, std::string> make_nonce();

}  // namespace vl::config
