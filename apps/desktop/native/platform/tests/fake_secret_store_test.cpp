#include "vl/platform/fake/fake_secret_store.hpp"

#include "secret_store_contract.hpp"

namespace vl::platform {
namespace {

// Every store opened in one test is a view of the same fake, as every run sees the system's store.
class Viewed final : public SecretStore {
 public:
  explicit Viewed(std::shared_ptr<FakeSecretStore> fake) : fake_(std::move(fake)) {}
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    return fake_->read(service, user);
  }
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    return fake_->write(service, user, secret);
  }
  Result<void> remove(std::string_view service, std::string_view user) override { return fake_->remove(service, user); }

 private:
  std::shared_ptr<FakeSecretStore> fake_;
};

INSTANTIATE_TEST_SUITE_P(FakeSecretStore, SecretStoreContract, ::testing::Values([] {
                           auto fake = std::make_shared<FakeSecretStore>();
                           return SecretStoreRig{fake, [fake] { return std::make_unique<Viewed>(fake); }};
                         }));

}  // namespace
}  // namespace vl::platform
