#pragma once
// What every secret store does, whichever part of the system keeps the secrets. A backend's test
// instantiates the suite with a rig: how to open its store (a second store opened stands for a later
// run of the program) and whatever must run beside it for the test's length.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vl/platform/secret_store.hpp"

namespace vl::platform {

struct SecretStoreRig {
  std::shared_ptr<void> running;  // kept until the test ends
  std::function<std::unique_ptr<SecretStore>()> open;
};
using MakeSecretStoreRig = std::function<SecretStoreRig()>;

class SecretStoreContract : public ::testing::TestWithParam<MakeSecretStoreRig> {
 protected:
  void SetUp() override {
    rig = GetParam()();
    ASSERT_TRUE(rig.open);
  }
  static constexpr std::string_view kApp = "app.velmora.desktop";
  static std::optional<std::string> none() { return std::nullopt; }
  SecretStoreRig rig;
};

TEST_P(SecretStoreContract, KeepsOneSecretPerServiceAndUserForLaterRuns) {
  auto store = rig.open();
  ASSERT_TRUE(store->remove(kApp, "supabase.refresh"));
  ASSERT_TRUE(store->remove(kApp, "vl.device-settings"));

  EXPECT_EQ(store->read(kApp, "supabase.refresh").value(), none());
  EXPECT_TRUE(store->remove(kApp, "supabase.refresh")) << "deleting what is not there";
  ASSERT_TRUE(store->write(kApp, "supabase.refresh", "first"));
  ASSERT_TRUE(store->write(kApp, "supabase.refresh", "second"));
  EXPECT_EQ(store->read(kApp, "supabase.refresh").value(), std::optional<std::string>("second"));
  EXPECT_EQ(store->read("app.other", "supabase.refresh").value(), none());
  EXPECT_EQ(store->read(kApp, "supabase.other").value(), none());

  // The longest value the commands let through, non-ASCII, comes back byte for byte.
  std::string longest;
  for (int i = 0; i < 320; ++i) longest += "\xC3\xA9\xC3\xA9\xF0\x9D\x84\x9E";  // 1280 UTF-16 units
  ASSERT_TRUE(store->write(kApp, "vl.device-settings", longest));
  EXPECT_EQ(store->read(kApp, "vl.device-settings").value(), std::optional<std::string>(longest));

  // A later run of the program sees what this one kept, and what it deletes is gone for this one.
  auto later = rig.open();
  EXPECT_EQ(later->read(kApp, "supabase.refresh").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(later->remove(kApp, "supabase.refresh"));
  EXPECT_EQ(store->read(kApp, "supabase.refresh").value(), none());
  EXPECT_EQ(later->read(kApp, "vl.device-settings").value(), std::optional<std::string>(longest));
  ASSERT_TRUE(later->remove(kApp, "vl.device-settings"));
  EXPECT_EQ(store->read(kApp, "vl.device-settings").value(), none());
}

TEST_P(SecretStoreContract, AnEmptySecretIsASecret) {
  auto store = rig.open();
  ASSERT_TRUE(store->write(kApp, "vl.empty", ""));
  EXPECT_EQ(store->read(kApp, "vl.empty").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store->remove(kApp, "vl.empty"));
  EXPECT_EQ(store->read(kApp, "vl.empty").value(), none());
}

}  // namespace vl::platform
