#pragma once
// Which shell module and plugin commands ("plugin:<module>|<command>") the pages may call. The
// program's own commands are not on the list and are never checked here.
//
// The list is fixed when the program is built; check() is a pure function of it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::config {

// URL patterns: "*" any run of characters, "?" any one, "[...]" one of a set ("[!...]" none of it).
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AllowEntry {
  bool local_only = true;                   // the call must come from a page the program serves
  std::vector<std::string> window_patterns;  // "freeze", "main", "mascot"
  std::vector<std::string> webview_patterns;  // none
  std::optional<std::uint32_t> scope;        // number of a command scope
};

// The permissions each module or plugin offers: every command it knows, allowed or not. A key
// outside these is "not found" rather than "not allowed".
using PermissionManifests = std::map<std::string, std::vector<std::string>, std::less<>>;

// Where a call comes from.
struct CallOrigin {
  std::string_view window;  // the calling window's label
  bool local = true;        // from a page the program serves itself
};

// What an allowed call hands to its command: the scopes of the matching entries, then the
// module's global scope (empty when it has none).
struct CommandScopes {
  std::vector<Scope> command;
  Scope global;
};

enum class Refusal { not_found, not_allowed };

struct CommandRefused {
  Refusal reason;
  std::string text;  // "Command {} not found" or "Command {} not allowed by ACL"
};

class CommandAllowList {
 public:
  // The program's list.
  static CommandAllowList built_in();

  std::expected<CommandScopes, CommandRefused> check(std::string_view key,
                                                     const CallOrigin& origin) const;

  const std::map<std::string, std::vector<AllowEntry>, std::less<>>& entries() const {
    return entries_;
  }
  const PermissionManifests& manifests() const { return manifests_; }

 private:
  std::map<std::string, std::vector<AllowEntry>, std::less<>> entries_;
  std::map<std::uint32_t, Scope> command_scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;  // by module
  PermissionManifests manifests_;
};

// Whether `text` matches the pattern as a whole.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's rule: some allow pattern of the scopes matches the URL and no deny pattern does.
// The scheme is compared in lower case, as a parsed URL has it.
bool url_permitted(const CommandScopes& scopes, std::string_view url);

}  // namespace vl::config
