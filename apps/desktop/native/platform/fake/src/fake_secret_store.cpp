/*
 * Secrets sit in one map keyed by the pair of service and user, so the same user under two
 * services has two entries. An armed failure is checked before the map is touched, so a failed
 * write or remove changes nothing.
 */
#include "vl/platform/fake/fake_secret_store.hpp"

namespace vl::platform {

using Key = std::pair<std::string, std::string>;

SecretStore::Result<std::optional<std::string>> FakeSecretStore::read(std::string_view service, std::string_view user) {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  auto it = entries_.find(Key(service, user));
  // A missing entry is a success without a value, distinct from an error.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecretStore::Result<void> FakeSecretStore::write(std::string_view service, std::string_view user, std::string_view secret) {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  entries_[Key(service, user)] = std::string(secret);
  return {};
}

SecretStore::Result<void> FakeSecretStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  // Erasing an absent key does nothing, so removing twice succeeds.
  entries_.erase(Key(service, user));
  return {};
}

void FakeSecretStore::fail_with(std::optional<std::string> text) {
  std::lock_guard g(mu_);
  failure_ = std::move(text);
}

std::map<Key, std::string> FakeSecretStore::entries() const {
  std::lock_guard g(mu_);
  return entries_;
}

}  // namespace vl::platform
