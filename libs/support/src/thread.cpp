#include "vl/support/thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

namespace vl {
namespace {

constexpr std::size_t kOsNameMax = 15;

// Never destroyed: threads still start and end while the program ends with exit(), after it has
// destroyed the static objects.
std::mutex registry_mu;
std::map<std::thread::id, std::string>& registry() {
  static auto* const names = new std::map<std::thread::id, std::string>;
  return *names;
}

thread_local std::string this_name;

// What a thread with a stack of its own takes to its start routine.
struct Start {
  std::string name;
  std::function<void()> body;
  std::promise<std::thread::id> id;
};

void* run_started(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  start->id.set_value(std::this_thread::get_id());
  auto body = std::move(start->body);
  start.reset();
  body();
  return nullptr;
}

std::size_t usable_stack_size(std::size_t wanted) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const std::size_t size = std::max<std::size_t>(wanted, PTHREAD_STACK_MIN);
  return (size + unit - 1) / unit * unit;
}

// Removes the calling thread's entry when it ends.
struct Unregister {
  ~Unregister() {
    std::lock_guard g(registry_mu);
    registry().erase(std::this_thread::get_id());
  }
};

}  // namespace

struct Thread::Native {
  pthread_t handle;
  std::shared_future<std::thread::id> id;
};

Thread::Thread(std::thread thread) noexcept : thread_(std::move(thread)) {}

Thread::Thread(Thread&& other) noexcept
    : thread_(std::move(other.thread_)), native_(std::move(other.native_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (joinable()) std::terminate();
  thread_ = std::move(other.thread_);
  native_ = std::move(other.native_);
  return *this;
}

Thread::~Thread() {
  if (joinable()) std::terminate();
}

bool Thread::joinable() const noexcept { return native_ != nullptr || thread_.joinable(); }

void Thread::join() {
  if (!native_) {
    thread_.join();
    return;
  }
  if (const int rc = pthread_join(native_->handle, nullptr); rc != 0) {
    throw std::system_error(rc, std::system_category());
  }
  native_.reset();
}

void Thread::detach() {
  if (!native_) {
    thread_.detach();
    return;
  }
  if (const int rc = pthread_detach(native_->handle); rc != 0) throw std::system_error(rc, std::system_category());
  native_.reset();
}

std::thread::id Thread::get_id() const { return native_ ? native_->id.get() : thread_.get_id(); }

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsNameMax) return std::string(name);
  std::size_t n = kOsNameMax;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string_view name) {
  thread_local Unregister unregister;
  this_name = std::string(name);
  {
    std::lock_guard g(registry_mu);
    registry()[std::this_thread::get_id()] = this_name;
  }
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

std::string current_thread_name() { return this_name; }

std::string thread_name(std::thread::id id) {
  std::lock_guard g(registry_mu);
  auto it = registry().find(id);
  return it == registry().end() ? std::string() : it->second;
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    body();
  });
}

std::expected<Thread, std::string> spawn_named(std::string name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::system_category().message(rc));
  int rc = pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), {}});
  auto native = std::make_unique<Thread::Native>();
  native->id = start->id.get_future().share();
  if (rc == 0) rc = pthread_create(&native->handle, &attr, &run_started, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  start.release();  // the new thread owns it now
  Thread thread;
  thread.native_ = std::move(native);
  return thread;
}

}  // namespace vl
