#include "vl/platform/linux/libsecret_store.hpp"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "vl/testing/private_bus.hpp"

namespace vl::platform {
namespace {

using vl::testing::Keyring;
using vl::testing::PrivateBus;

constexpr std::string_view kApp = "app.velmora.desktop";
constexpr std::string_view kUnreachable = "Couldn't access platform storage: ";

// The store finds the service on the session bus, as every program of a desktop session does: the
// tests give the process a session bus of their own, once, before the first store reaches for it.
PrivateBus& session_bus() {
  static PrivateBus bus;
  static bool exported = setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1) == 0;
  EXPECT_TRUE(exported && bus.running());
  return bus;
}

TEST(LibsecretStore, KeepsEntriesInTheKeyring) {
  Keyring keyring(session_bus());
  ASSERT_TRUE(keyring.running());
  LibsecretStore store;

  EXPECT_EQ(store.read(kApp, "supabase.refresh").value(), std::optional<std::string>());
  EXPECT_TRUE(store.remove(kApp, "supabase.refresh"));
  ASSERT_TRUE(store.write(kApp, "supabase.refresh", "first"));
  ASSERT_TRUE(store.write(kApp, "supabase.refresh", "second"));
  EXPECT_EQ(store.read(kApp, "supabase.refresh").value(), std::optional<std::string>("second"));
  EXPECT_EQ(store.read("app.other", "supabase.refresh").value(), std::optional<std::string>());

  // The longest value the commands let through, non-ASCII, comes back byte for byte.
  std::string longest;
  for (int i = 0; i < 320; ++i) longest += "\xC3\xA9\xC3\xA9\xF0\x9D\x84\x9E";  // 1280 UTF-16 units
  ASSERT_TRUE(store.write(kApp, "vl.device-settings", longest));
  EXPECT_EQ(store.read(kApp, "vl.device-settings").value(), std::optional<std::string>(longest));

  // A second connection (a later run of the program) sees what the first kept.
  LibsecretStore later;
  EXPECT_EQ(later.read(kApp, "supabase.refresh").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(later.remove(kApp, "supabase.refresh"));
  EXPECT_EQ(store.read(kApp, "supabase.refresh").value(), std::optional<std::string>());
  EXPECT_EQ(store.read(kApp, "vl.device-settings").value(), std::optional<std::string>(longest));
}

TEST(LibsecretStore, WithoutASecretServiceNothingIsKept) {
  session_bus();
  LibsecretStore store;
  auto read = store.read(kApp, "k");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(kUnreachable)) << read.error();
  auto write = store.write(kApp, "k", "v");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().starts_with(kUnreachable)) << write.error();
  auto remove = store.remove(kApp, "k");
  ASSERT_FALSE(remove);
  EXPECT_TRUE(remove.error().starts_with(kUnreachable)) << remove.error();
}

// Locks the default keyring, as the desktop does when the session locks; locking asks nothing.
bool lock_default_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection) {
    GList* list = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, list, nullptr, nullptr, &error) == 1;
    g_list_free(list);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return locked;
}

// What `call` answers, or none when it has not answered within 10 s (it would wait on a prompt).
template <class F>
auto within_ten_seconds(F call) -> std::optional<decltype(call())> {
  auto answer = std::make_shared<std::promise<decltype(call())>>();
  auto got = answer->get_future();
  std::thread([answer, call] { answer->set_value(call()); }).detach();
  if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return got.get();
}

// A locked keyring is never unlocked from here: every call answers at once that it is locked and
// changes nothing.
TEST(LibsecretStore, ALockedKeyringAnswersWithoutAPrompt) {
  Keyring keyring(session_bus());
  ASSERT_TRUE(keyring.running());
  LibsecretStore store;
  ASSERT_TRUE(store.write(kApp, "vl.locked", "kept"));
  ASSERT_TRUE(lock_default_keyring());
  const std::string locked = std::string(kUnreachable) + "the keyring is locked";

  auto read = within_ten_seconds([&] { return store.read(kApp, "vl.locked"); });
  ASSERT_TRUE(read) << "the read waited on a prompt";
  ASSERT_FALSE(*read) << "read " << read->value().value_or("no entry");
  EXPECT_EQ(read->error(), locked);
  auto write = within_ten_seconds([&] { return store.write(kApp, "vl.locked", "changed"); });
  ASSERT_TRUE(write) << "the write waited on a prompt";
  ASSERT_FALSE(*write) << "written";
  EXPECT_EQ(write->error(), locked);
  auto remove = within_ten_seconds([&] { return store.remove(kApp, "vl.locked"); });
  ASSERT_TRUE(remove) << "the delete waited on a prompt";
  ASSERT_FALSE(*remove) << "deleted";
  EXPECT_EQ(remove->error(), locked);
}

// In a process of its own: the session bus, once reached, is the process's for good.
TEST(LibsecretStore, WithoutABusNothingIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vl-no-bus", 1);
        LibsecretStore store;
        auto read = store.read(kApp, "k");
        auto write = store.write(kApp, "k", "v");
        std::_Exit(!read && read.error().starts_with(kUnreachable) && !write && write.error().starts_with(kUnreachable)
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The service going away between calls: the next call says so, and one after the service is back
// reaches it again.
TEST(LibsecretStore, AServiceThatLeavesAndReturns) {
  auto keyring = std::make_unique<Keyring>(session_bus());
  ASSERT_TRUE(keyring->running());
  LibsecretStore store;
  ASSERT_TRUE(store.write(kApp, "k", "v"));
  keyring->stop();
  auto read = store.read(kApp, "k");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with(kUnreachable)) << read.error();
  keyring = std::make_unique<Keyring>(session_bus());
  ASSERT_TRUE(keyring->running());
  EXPECT_EQ(store.read(kApp, "k").value(), std::optional<std::string>("v"));
}

}  // namespace
}  // namespace vl::platform
