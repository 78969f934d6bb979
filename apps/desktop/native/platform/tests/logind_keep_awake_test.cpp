/*
 * Checks that holding LogindKeepAwake keeps an idle inhibitor lock open and that releasing the
 * hold lets it go, using a private D-Bus daemon instead of the system's. FakeLogind serves the
 * manager object from its own thread and hands the client the write end of a pipe. The read end
 * stays with the test, where end of stream shows that every copy of the write end is closed. The
 * bus must outlive the fake service, and both must be up before the code under test connects.
 */
#include "vl/platform/linux/logind_keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "child_process.hpp"

namespace vl::platform {
namespace {

using vl::testing::ChildProcess;

// A message bus of the test's own, with a stand-in for logind's manager object on it when asked.
class PrivateBus {
 public:
  PrivateBus()
      : dir_(std::filesystem::temp_directory_path() / ("vl-bus-" + std::to_string(::getpid()))),
        daemon_(start_daemon(dir_)) {
    // Blocks until the daemon prints its address, so a client never tries to connect before the
    // bus has one.
    address_ = daemon_.read_line();
  }
  ~PrivateBus() { std::filesystem::remove_all(dir_); }
  const std::string& address() const { return address_; }

 private:
  static ChildProcess start_daemon(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return ChildProcess({"dbus-daemon", "--session", "--nofork", "--print-address",
                         "--address=unix:path=" + (dir / "bus").string()});
  }
  // Declared before daemon_, because members are initialised in this order and start_daemon reads
  // dir_.
  std::filesystem::path dir_;
  ChildProcess daemon_;
  std::string address_;
};

// GDBus checks incoming arguments against this description before calling on_call, so the
// four-string unpacking there relies on it.
constexpr const char* kManagerXml = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
</interface></node>)";

// Owns "org.freedesktop.login1" and answers Inhibit with the write end of a pipe, so the test can
// see from the read end when the inhibitor lock is let go.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    // ready is a local that the thread holds by reference; the wait also makes context_ and loop_
    // visible to the destructor.
    ready_future.wait();
  }
  ~FakeLogind() {
    // The quit is queued on the serving thread's context instead of being called from here, so it
    // still takes effect if g_main_loop_run has not started yet.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    if (read_end_ >= 0) ::close(read_end_);
  }

  std::string call() {
    std::lock_guard g(mu_);
    return call_;
  }
  int read_end() {
    std::lock_guard g(mu_);
    return read_end_;
  }

 private:
  void serve(const std::string& address, std::promise<void>& ready) {
    context_ = g_main_context_new();
    // Registered objects get their calls in the context that is the thread's default at
    // registration, so this must come first for on_call to run in loop_.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
    // Signalled only after the name request and the registration; a call arriving before the loop
    // runs waits in the context.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, id);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    {
      // Recorded before the reply goes out, so a caller that has its answer finds both values set.
      std::lock_guard g(self->mu_);
      self->call_ = std::string(method) + "(" + what + "," + who + "," + why + "," + mode + ")";
      self->read_end_ = fds[0];
    }
    GUnixFDList* list = g_unix_fd_list_new();
    // The list duplicates the descriptor, so the original is closed next; left open here, it would
    // keep the pipe from ever reaching end of stream.
    gint index = g_unix_fd_list_append(list, fds[1], nullptr);
    ::close(fds[1]);
    // An "h" value is a position in the descriptor list, here 0 for the only entry, not a
    // descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::string call_;
  int read_end_ = -1;
};

// True once every write end of the pipe is closed (the read end sees the end of the stream).
bool writers_gone(int read_end, int timeout_ms) {
  // A hang-up is reported by poll even though only POLLIN is requested; the read then returns 0,
  // whereas a timeout or waiting data gives false.
  pollfd p{read_end, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  return ::read(read_end, &c, 1) == 0;
}

TEST(LogindKeepAwake, HoldsAnIdleInhibitorUntilTheHoldIsReleased) {
  PrivateBus bus;
  FakeLogind logind(bus.address());
  LogindKeepAwake awake(bus.address());

  auto hold = awake.acquire();
  EXPECT_EQ(logind.call(), "Inhibit(idle,Velmora,Recording a lecture,block)");
  ASSERT_GE(logind.read_end(), 0);
  EXPECT_FALSE(writers_gone(logind.read_end(), 0));

  // The lock ends with the last write descriptor, and closing may lag in another thread or
  // process, hence a wait of up to 5 seconds.
  hold.reset();
  EXPECT_TRUE(writers_gone(logind.read_end(), 5000));
}

TEST(LogindKeepAwake, DoesNothingWithoutLogindOrWithoutABus) {
  PrivateBus bus;  // no logind on it
  for (const std::string& address : {bus.address(), std::string("unix:path=/nonexistent/vl-bus")}) {
    LogindKeepAwake awake(address);
    auto hold = awake.acquire();
    EXPECT_NE(hold, nullptr) << address;
  }
}

}  // namespace
}  // namespace vl::platform
