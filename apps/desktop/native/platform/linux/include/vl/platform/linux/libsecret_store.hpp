#pragma once
// The secret store on the desktop's Secret Service (libsecret), as the desktop's own keyring holds
// it: one item per (service, user) in the default collection, with those two attributes. There is
// no fallback to a file: without a Secret Service every call answers "Couldn't access platform
// storage: ..." and nothing is kept.
//
// The service is found on the user's session bus (DBUS_SESSION_BUS_ADDRESS, as every program of the
// session finds it) at first use, and kept; after a failure to reach it the next call looks again.
// Calls are serialised by the store and block until the service answered. None asks the desktop to
// unlock its keyring (a prompt would hold the caller, the thread of the windows, until the student
// answers it): while the keyring is locked they answer "Couldn't access platform storage: the
// keyring is locked" and change nothing.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vl/platform/secret_store.hpp"

struct _GError;

namespace vl::platform {

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore();
  ~LibsecretStore() override;

  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<void> remove(std::string_view service, std::string_view user) override;

 private:
  struct Connection;
  Result<Connection*> connection();
  Result<void> writable(Connection& c);
  template <class T>
  Result<T> failed(::_GError* error);

  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vl::platform
