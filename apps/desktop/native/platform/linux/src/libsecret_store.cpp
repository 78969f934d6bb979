#include "vl/platform/linux/libsecret_store.hpp"

#include <libsecret/secret.h>

namespace vl::platform {

namespace {

// The attribute names are this program's own; the schema's name keeps its items apart from other
// programs' items that happen to use the same attribute names.
const SecretSchema kSchema = {
    "app.velmora.desktop.SecureStore",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A failure of the bus itself (no service owns the name, no bus, the bus refused or dropped us)
// means the store cannot be reached; anything the service answered is its own failure.
bool unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) return true;
  if (e->domain == G_IO_ERROR) {
    return e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_NOT_FOUND || e->code == G_IO_ERROR_DBUS_ERROR ||
           e->code == G_IO_ERROR_CONNECTION_REFUSED || e->code == G_IO_ERROR_NOT_CONNECTED || e->code == G_IO_ERROR_FAILED;
  }
  return false;
}

std::string error_text(GError* raw) {
  ErrorPtr e(raw);
  std::string message = e && e->message ? e->message : "unknown failure";
  bool no_access = !e || unreachable(e.get());
  return std::string(no_access ? kStorageUnreachable : kPlatformFailure) + message;
}

struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashFree>;

Attributes attributes(const std::string& service, const std::string& user) {
  Attributes a(g_hash_table_new(g_str_hash, g_str_equal));
  // The table holds the pointers only; the strings outlive every call that uses it.
  g_hash_table_insert(a.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(a.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return a;
}

// No call of the store ever asks the desktop to unlock its keyring: an unlock prompt waits on the
// student, and the store's callers run on the thread that draws the windows.
constexpr std::string_view kLocked = "the keyring is locked";
constexpr std::string_view kNoDefaultKeyring = "there is no default keyring";
constexpr std::string_view kSecretWithheld = "the keyring did not hand over the stored secret";

struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

}  // namespace

struct LibsecretStore::Connection {
  GDBusConnection* bus = nullptr;
  SecretService* service = nullptr;
  ~Connection() {
    if (service) g_object_unref(service);
    if (bus) g_object_unref(bus);
  }
};

LibsecretStore::LibsecretStore() = default;
LibsecretStore::~LibsecretStore() = default;

SecretStore::Result<LibsecretStore::Connection*> LibsecretStore::connection() {
  if (connection_) return connection_.get();
  auto c = std::make_unique<Connection>();
  GError* error = nullptr;
  c->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!c->bus) return std::unexpected(error_text(error));
  // The session bus going away must not end the program; the next call connects again.
  g_dbus_connection_set_exit_on_close(c->bus, FALSE);
  c->service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  if (!c->service) return std::unexpected(error_text(error));
  connection_ = std::move(c);
  return connection_.get();
}

template <class T>
SecretStore::Result<T> LibsecretStore::failed(GError* error) {
  // A failure of the bus may be a bus that went away: the next call reaches for it again.
  if (!error || unreachable(error)) connection_.reset();
  return std::unexpected(error_text(error));
}

SecretStore::Result<std::optional<std::string>> LibsecretStore::read(std::string_view service, std::string_view user) {
  std::lock_guard g(mu_);
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  std::string s(service), u(user);
  GError* error = nullptr;
  // Locked items are listed but not opened; the secrets of unlocked ones come with the answer.
  Items items(secret_service_search_sync((*c)->service, &kSchema, attributes(s, u).get(),
                                         static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                         nullptr, &error));
  if (error) return failed<std::optional<std::string>>(error);
  bool locked = false;
  bool withheld = false;
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      withheld = true;
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(text));
  }
  // A found item is an entry even when its secret did not come with the answer (it was deleted or
  // locked while the service read it, or the service kept it back); answering "no entry" would pass
  // a failed read off as nothing stored.
  if (withheld) return std::unexpected(std::string(kPlatformFailure) + std::string(kSecretWithheld));
  if (locked) return std::unexpected(std::string(kStorageUnreachable) + std::string(kLocked));
  return std::optional<std::string>();
}

// The default collection, only when it is there and unlocked: writing into a locked or missing one
// would ask the desktop for a password.
SecretStore::Result<void> LibsecretStore::writable(Connection& c) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(c.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) return failed<void>(error);
  if (!collection) return std::unexpected(std::string(kStorageUnreachable) + std::string(kNoDefaultKeyring));
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) return std::unexpected(std::string(kStorageUnreachable) + std::string(kLocked));
  return {};
}

SecretStore::Result<void> LibsecretStore::write(std::string_view service, std::string_view user, std::string_view secret) {
  std::lock_guard g(mu_);
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  if (auto open = writable(**c); !open) return open;
  std::string s(service), u(user);
  std::string label = u + "." + s;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored = secret_service_store_sync((*c)->service, &kSchema, attributes(s, u).get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored) return failed<void>(error);
  return {};
}

SecretStore::Result<void> LibsecretStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard g(mu_);
  auto c = connection();
  if (!c) return std::unexpected(c.error());
  std::string s(service), u(user);
  GError* error = nullptr;
  Items items(secret_service_search_sync((*c)->service, &kSchema, attributes(s, u).get(), SECRET_SEARCH_ALL, nullptr,
                                         &error));
  if (error) return failed<void>(error);
  for (GList* l = items.get(); l; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) {
      return std::unexpected(std::string(kStorageUnreachable) + std::string(kLocked));
    }
  }
  // False without an error: there was nothing to delete.
  secret_service_clear_sync((*c)->service, &kSchema, attributes(s, u).get(), nullptr, &error);
  if (error) return failed<void>(error);
  return {};
}

}  // namespace vl::platform
