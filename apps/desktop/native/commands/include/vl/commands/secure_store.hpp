#pragma once
// The pages' secure store: secure_get, secure_set and secure_delete over the desktop's secret
// store, one entry per key, tied to the program's application identifier (the entry's service; the
// key is its user). Keys follow one rule everywhere; a value is limited as the target system limits
// a credential (1280 UTF-16 code units), so the pages behave alike on every system.
//
// Threading: the commands run where the dispatcher runs commands at once (the main thread) and
// call the store synchronously. The store itself is made once, at the first key that passes the
// rule, and kept for the rest of the run; making it is guarded, so any thread may be first.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vl/platform/secret_store.hpp"

namespace vl::commands {

inline constexpr std::size_t kSecureKeyMaxBytes = 64;
inline constexpr std::size_t kSecretMaxUtf16Units = 1280;
inline constexpr std::string_view kNotASecureKey = "not a secure-store key: ";
inline constexpr std::string_view kValueTooLong =
    "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";

// The process's store, made on first use.
class DefaultSecretStore {
 public:
  using Make = std::function<std::unique_ptr<platform::SecretStore>()>;
  explicit DefaultSecretStore(Make make) : make_(std::move(make)) {}
  platform::SecretStore& get();

 private:
  Make make_;
  std::once_flag once_;
  std::unique_ptr<platform::SecretStore> store_;
};

struct SecureEntry {
  platform::SecretStore* store;
  std::string service;
  std::string user;
};

// The entry of (service, key) in the default store, or "not a secure-store key: \"...\"" (the key
// quoted, with quotes, backslashes and control characters escaped). Calls nothing in the store.
std::expected<SecureEntry, std::string> secure_entry(DefaultSecretStore& store, std::string_view service,
                                                     std::string_view key);

// The length of UTF-8 `text` in UTF-16 code units.
std::size_t utf16_units(std::string_view text);

std::expected<std::optional<std::string>, std::string> secure_get(DefaultSecretStore& store, std::string_view service,
                                                                  std::string_view key);
std::expected<void, std::string> secure_set(DefaultSecretStore& store, std::string_view service, std::string_view key,
                                            std::string_view value);
std::expected<void, std::string> secure_delete(DefaultSecretStore& store, std::string_view service,
                                               std::string_view key);

}  // namespace vl::commands
