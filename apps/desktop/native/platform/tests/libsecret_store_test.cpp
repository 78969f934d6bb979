#include "vl/platform/linux/libsecret_store.hpp"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "secret_store_contract.hpp"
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

// The desktop's keyring on the test's bus, for each case of its own.
INSTANTIATE_TEST_SUITE_P(LibsecretStore, SecretStoreContract, ::testing::Values([] {
                           auto keyring = std::make_shared<Keyring>(session_bus());
                           EXPECT_TRUE(keyring->running());
                           return SecretStoreRig{keyring, [] { return std::make_unique<LibsecretStore>(); }};
                         }));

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
  // A service object of its own: the process-wide one, once made, locks nothing after the keyring
  // it first met has gone, so this test failed when run a second time in one process.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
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

// A Secret Service of the test's own on the private bus, for what the desktop's keyring does only
// in a race: every search finds one unlocked item, whose secret the service hands over or, as when
// the item goes away or is locked between the search and the reading of its secret, leaves out.
class OneItemService {
 public:
  OneItemService(const PrivateBus& bus, std::string secret, bool hands_it_over)
      : secret_(std::move(secret)), hands_over_(hands_it_over), context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    thread_ = std::thread([this, &bus, &owned] { serve(bus.address(), owned); });
    serving_ = ready.get();
  }

  ~OneItemService() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool running() const { return serving_; }

 private:
  static constexpr const char* kName = "org.freedesktop.secrets";
  static constexpr const char* kSession = "/org/freedesktop/secrets/session/s1";
  static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
  static constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/i1";
  static constexpr const char* kInterfaces = R"(<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'>
      <arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='SearchItems'>
      <arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/><arg type='ao' direction='out'/>
    </method>
    <method name='GetSecrets'>
      <arg type='ao' direction='in'/><arg type='o' direction='in'/><arg type='a{o(oayays)}' direction='out'/>
    </method>
    <property name='Collections' type='ao' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Item'>
    <property name='Locked' type='b' access='read'/>
    <property name='Attributes' type='a{ss}' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Created' type='t' access='read'/>
    <property name='Modified' type='t' access='read'/>
  </interface>
</node>)";

  void serve(const std::string& address, std::promise<bool>& owned) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, &error);
    GDBusConnection* bus = node ? g_dbus_connection_new_for_address_sync(
                                      address.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, &error)
                                : nullptr;
    const GDBusInterfaceVTable vtable = {&OneItemService::call, &OneItemService::property, nullptr, {}};
    guint service = 0, item = 0;
    bool named = false;
    if (bus) {
      service = g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                                  nullptr, nullptr);
      item = g_dbus_connection_register_object(bus, kItem, node->interfaces[1], &vtable, this, nullptr, nullptr);
      // Answer 1: this connection is the name's owner.
      GVariant* answer = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (answer) {
        guint32 reply = 0;
        g_variant_get(answer, "(u)", &reply);
        named = service && item && reply == 1;
        g_variant_unref(answer);
      }
    }
    if (error) g_error_free(error);
    if (named) {
      // Told from inside the loop, so that a quit from the destructor cannot come before the loop runs.
      GSource* idle = g_idle_source_new();
      g_source_set_callback(
          idle,
          [](gpointer promise) {
            static_cast<std::promise<bool>*>(promise)->set_value(true);
            return G_SOURCE_REMOVE;
          },
          &owned, nullptr);
      g_source_attach(idle, context_);
      g_source_unref(idle);
      g_main_loop_run(loop_);
    } else {
      owned.set_value(false);
    }
    if (bus) {
      // Given back before the service ends, so that the next test's keyring can take the name.
      GVariant* released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released) g_variant_unref(released);
      if (service) g_dbus_connection_unregister_object(bus, service);
      if (item) g_dbus_connection_unregister_object(bus, item);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  GVariant* secret() const {
    return g_variant_new("(o@ay@ays)", kSession, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret_.data(), secret_.size(), 1),
                         "text/plain");
  }

  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<OneItemService*>(self_pointer);
    const std::string m = method;
    if (m == "OpenSession") {
      const char* algorithm = nullptr;
      g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
      if (std::string_view(algorithm) != "plain") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "only plain sessions");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")), kSession));
    } else if (m == "SearchItems") {
      const char* found[] = {kItem};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao@ao)", g_variant_new_objv(found, 1),
                                                                      g_variant_new_objv(nullptr, 0)));
    } else if (m == "GetSecrets") {
      GVariantBuilder secrets;
      g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
      if (self->hands_over_) g_variant_builder_add(&secrets, "{o@(oayays)}", kItem, self->secret());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
    }
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
    const std::string p = name;
    if (p == "Collections") {
      const char* collections[] = {kCollection};
      return g_variant_new_objv(collections, 1);
    }
    if (p == "Locked") return g_variant_new_boolean(FALSE);
    if (p == "Label") return g_variant_new_string("vl.stand-in.app.velmora.desktop");
    if (p == "Created" || p == "Modified") return g_variant_new_uint64(0);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", std::string(kApp).c_str());
    g_variant_builder_add(&attributes, "{ss}", "user", "vl.stand-in");
    return g_variant_builder_end(&attributes);
  }

  std::string secret_;
  bool hands_over_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  bool serving_ = false;
};

// An item the search found is an entry: when its secret does not come, the read fails instead of
// answering that nothing is stored (the update check, for one, would then forget an install that
// did not come up).
TEST(LibsecretStore, AFoundItemWhoseSecretDoesNotComeIsAFailureNotNoEntry) {
  session_bus();
  {
    OneItemService service(session_bus(), "kept", true);
    ASSERT_TRUE(service.running());
    LibsecretStore store;
    EXPECT_EQ(store.read(kApp, "vl.stand-in").value(), std::optional<std::string>("kept"));
  }
  OneItemService service(session_bus(), "kept", false);
  ASSERT_TRUE(service.running());
  LibsecretStore store;
  auto read = store.read(kApp, "vl.stand-in");
  ASSERT_FALSE(read) << "read " << read->value_or("no entry");
  EXPECT_EQ(read.error(), "Platform failure: the keyring did not hand over the stored secret");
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
