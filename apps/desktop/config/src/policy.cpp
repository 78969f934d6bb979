/*
 * Builds the content security policy in two stages. policy_text() writes the base policy from the
 * host names; complete_policy() later adds script hashes and nonces for one page by parsing the
 * text into an ordered list of directives, extending script-src and style-src, and joining the
 * list again. make_nonce() supplies random values fit for such nonces.
 */
#include <vl/config/policy.hpp>

#include <algorithm>
#include <openssl/rand.h>
#include <utility>

#include <vl/config/asset_build.hpp>

namespace vl::config {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::vector<std::string> tokens = words(policy.substr(0, end));
    // Empty parts, as after a closing semicolon, are dropped, so there is a first word to take as
    // the name.
    if (!tokens.empty()) {
      Directive d{std::move(tokens.front()), {}};
      d.sources.assign(std::make_move_iterator(tokens.begin() + 1),
                       std::make_move_iterator(tokens.end()));
      out.push_back(std::move(d));
    }
    // The last directive may lack a semicolon; end + 1 would then pass the end of the text, which
    // remove_prefix does not allow.
    policy.remove_prefix(std::min(end + 1, policy.size()));
  }
  return out;
}

std::string join(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

// The sources of `name`, made from the default sources when the policy lacks the directive.
std::vector<std::string>& sources_of(std::vector<Directive>& directives, std::string_view name) {
  auto found = std::find_if(directives.begin(), directives.end(),
                            [&](const Directive& d) { return d.name == name; });
  if (found != directives.end()) return found->sources;
  auto fallback = std::find_if(directives.begin(), directives.end(),
                               [](const Directive& d) { return d.name == "default-src"; });
  Directive made{std::string(name), {}};
  // In a browser a directive of its own replaces default-src for its kind. Without this copy,
  // adding a hash to "default-src 'self'" would stop the page's own scripts from matching 'self'.
  if (fallback != directives.end()) made.sources = fallback->sources;
  // This may move the directives in memory, so a reference returned by an earlier call must not be
  // used after it.
  directives.push_back(std::move(made));
  return directives.back().sources;
}

void add_nonces(std::vector<std::string>& sources, const std::vector<std::string>& nonces) {
  for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
}

}  // namespace

// Hosts come without a scheme. There is no script-src here; scripts fall under default-src until
// complete_policy() adds one.
std::string policy_text(const PolicyHosts& h) {
  const std::string api(h.api);
  const std::string session(h.session);
  return "default-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost http://localhost:* ws://localhost:* "
         "https://" + api + " wss://" + api + " https://" + session + " wss://" + session +
         " https://*." + std::string(h.backend_domain) + "; "
         "img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self'";
}

std::string complete_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                            const InjectedSources& injected) {
  // With nothing to add, the text goes back unchanged, without being parsed and joined.
  if (script_hashes.empty() && injected.script_nonces.empty() && injected.style_nonces.empty()) {
    return std::string(policy);
  }
  std::vector<Directive> directives = parse(policy);
  if (!script_hashes.empty() || !injected.script_nonces.empty()) {
    std::vector<std::string>& scripts = sources_of(directives, "script-src");
    scripts.insert(scripts.end(), script_hashes.begin(), script_hashes.end());
    add_nonces(scripts, injected.script_nonces);
  }
  // Browsers that know nonces ignore 'unsafe-inline' in a directive that holds one, so the first
  // style nonce also ends the base policy's leave for other inline styles.
  if (!injected.style_nonces.empty()) {
    add_nonces(sources_of(directives, "style-src"), injected.style_nonces);
  }
  return join(directives);
}

std::expected<std::string, std::string> make_nonce() {
  std::uint8_t bytes[16];
  // RAND_bytes reports success only as 1. The 16 bytes become 24 base64 characters.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected("no random bytes for a nonce");
  return base64_encode(bytes);
}

}  // namespace vl::config
