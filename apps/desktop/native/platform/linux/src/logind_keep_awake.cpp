/*
 * Keeps the session from counting as idle by taking an inhibitor lock from logind over D-Bus. The
 * lock is a file descriptor: it lasts while the descriptor is open, and destroying the hold that
 * owns it gives the lock back. Acquiring connects, asks, disconnects and wraps the descriptor; a
 * failure on the way leaves -1, and the caller still gets a hold, one with nothing to release.
 */
#include "vl/platform/linux/logind_keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace vl::platform {
namespace {

class InhibitorHold final : public KeepAwakeHold {
 public:
  explicit InhibitorHold(int fd) : fd_(fd) {}
  ~InhibitorHold() override {
    if (fd_ >= 0) ::close(fd_);
  }
  InhibitorHold(const InhibitorHold&) = delete;
  InhibitorHold& operator=(const InhibitorHold&) = delete;

 private:
  int fd_;
};

// A private connection, so the process-wide shared bus object (and its worker state) is never
// touched, and closing it here leaves nothing behind.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  gchar* system_address = nullptr;
  const gchar* target = address.c_str();
  if (address.empty()) {
    system_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system_address) {
      g_clear_error(&error);
      return nullptr;
    }
    target = system_address;
  }
  // A message bus expects the client's side of the authentication and then a Hello call before
  // other messages; these flags have GLib do both.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(target, flags, nullptr, nullptr, &error);
  g_free(system_address);
  g_clear_error(&error);
  return bus;
}

int inhibit(GDBusConnection* bus, int timeout_ms) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  // Without auto-start, a bus that has no login1 service running fails the call instead of
  // launching one.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", "Velmora", "Recording a lecture", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &fds, nullptr, &error);
  int fd = -1;
  // The "h" in the reply is an index into the descriptor list that came with it, not a descriptor:
  // 0 means the list's first.
  if (reply && fds) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, &error);  // a duplicate we own
  }
  if (reply) g_variant_unref(reply);
  if (fds) g_object_unref(fds);
  g_clear_error(&error);
  return fd;
}

}  // namespace

LogindKeepAwake::LogindKeepAwake(std::string bus_address, std::chrono::milliseconds call_timeout)
    : bus_address_(std::move(bus_address)), call_timeout_(call_timeout) {}

std::unique_ptr<KeepAwakeHold> LogindKeepAwake::acquire() {
  int fd = -1;
  if (GDBusConnection* bus = connect(bus_address_)) {
    fd = inhibit(bus, static_cast<int>(call_timeout_.count()));
    // The lock hangs on the descriptor and not on this connection, so it outlives the close.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return std::make_unique<InhibitorHold>(fd);
}

}  // namespace vl::platform
