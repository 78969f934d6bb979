#pragma once
// The secret store on the Windows credential store: one generic credential per (service, user),
// its target name "<user>.<service>" (the device settings of the program live under
// "vl.device-settings.app.velmora.desktop"), its user name the user, its secret the text as UTF-16
// (at most 2560 bytes, the system's limit), kept with the store's default persistence (enterprise).
//
// A store the system cannot reach for this logon session answers "Couldn't access platform storage:
// ..."; any other refusal "Platform failure: ...", each with the system's words and code. A stored
// secret that is not whole UTF-16 text (another program's credential under our name) is a platform
// failure too, never a guess at its text.

#include "vl/platform/secret_store.hpp"

namespace vl::platform {

class CredentialStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<void> remove(std::string_view service, std::string_view user) override;
};

// The credential's target name for (service, user).
std::string credential_target(std::string_view service, std::string_view user);

}  // namespace vl::platform
