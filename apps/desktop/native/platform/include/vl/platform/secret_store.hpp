#pragma once
// The desktop's store of secrets: one text per (service, user), kept by the system for this user
// between runs. The program keeps no data files of its own; what the pages keep lives here.
//
// Threading: one store may be used from any thread, one call at a time per caller; each call
// blocks until the system answered (on some systems that includes an unlock prompt). Errors are
// whole texts, one of the two forms below with the system's description in them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

// The store could not be reached at all (no service, no bus, the service refused us).
inline constexpr std::string_view kStorageUnreachable = "Couldn't access platform storage: ";
// The store answered with a failure.
inline constexpr std::string_view kPlatformFailure = "Platform failure: ";

class SecretStore {
 public:
  template <class T>
  using Result = std::expected<T, std::string>;

  virtual ~SecretStore() = default;
  // The secret, or none when there is no entry.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view user) = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void> write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Deleting an entry that is not there succeeds.
  virtual Result<void> remove(std::string_view service, std::string_view user) = 0;
};

// Where the system offers no secret store at all: every call says the store cannot be reached.
class NoSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override { return unreachable(); }
  Result<void> write(std::string_view, std::string_view, std::string_view) override { return unreachable(); }
  Result<void> remove(std::string_view, std::string_view) override { return unreachable(); }

 private:
  static std::unexpected<std::string> unreachable() {
    return std::unexpected(std::string(kStorageUnreachable) + "no secret store on this system");
  }
};

}  // namespace vl::platform
