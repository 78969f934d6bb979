/*
 * Starts named threads, with the default stack or one of a chosen size, and lets a name be looked
 * up by thread id. A new thread names itself before its body runs: the name goes into a
 * thread-local copy, into a map shared under registry_mu, and, cut to fit, to the operating
 * system. Thread wraps either kind of thread, with native_ set only for one started through the
 * system interface.
 */
#include "vl/support/thread.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "vl/support/system.hpp"

namespace vl {
namespace {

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

// The name is registered before the id is published, so whoever gets the id from get_id() can
// already look the name up. Being noexcept, it ends the program if the body throws, as std::thread
// does.
void run_started(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  start->id.set_value(std::this_thread::get_id());
  auto body = std::move(start->body);
  // Frees the start data before a body that may run for long. The published id survives in the
  // state shared with Native's future.
  start.reset();
  body();
}

// Raises the size to the minimum, then rounds up to a whole unit: with a unit of 4096 and a lower
// minimum, 100000 becomes 25 units, 102400.
std::size_t usable_stack_size(std::size_t wanted) {
  const std::size_t unit = sys::stack_granularity();
  const std::size_t size = std::max<std::size_t>(wanted, sys::min_stack_size());
  return (size + unit - 1) / unit * unit;
}

// Removes the calling thread's entry when it ends.
struct Unregister {
  // Thread ids can be reused, so an entry left behind could give a later thread the wrong name.
  ~Unregister() {
    std::lock_guard g(registry_mu);
    registry().erase(std::this_thread::get_id());
  }
};

}  // namespace

struct Thread::Native {
  sys::NativeThread handle;
  // Shared, because get_id() may be called repeatedly and a plain future yields its value only
  // once.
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
  // On failure native_ is kept, so the thread still counts as joinable.
  if (const auto error = sys::join_thread(native_->handle)) throw std::system_error(error);
  native_.reset();
}

void Thread::detach() {
  if (!native_) {
    thread_.detach();
    return;
  }
  if (const auto error = sys::detach_thread(native_->handle)) throw std::system_error(error);
  native_.reset();
}

std::thread::id Thread::get_id() const { return native_ ? native_->id.get() : thread_.get_id(); }

std::string os_thread_name(std::string_view name) { return cut_name(name, sys::thread_name_limit()); }

std::string cut_name(std::string_view name, std::size_t limit) {
  if (limit == 0 || name.size() <= limit) return std::string(name);
  // name[n] is the first byte dropped; while it is a continuation byte, the cut lies inside a
  // character. "abé" with limit 3 steps back from 3 to 2 and gives "ab".
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string_view name) {
  // Constructed on a thread's first call only; its destructor runs at thread exit. Renaming just
  // overwrites the entry.
  thread_local Unregister unregister;
  this_name = std::string(name);
  {
    std::lock_guard g(registry_mu);
    registry()[std::this_thread::get_id()] = this_name;
  }
  sys::set_os_thread_name(os_thread_name(name));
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
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), {}});
  auto native = std::make_unique<Thread::Native>();
  // The future must be taken before the thread starts, since run_started frees the Start.
  native->id = start->id.get_future().share();
  auto handle = sys::start_thread(usable_stack_size(stack_size), &run_started, start.get());
  if (!handle) return std::unexpected(handle.error());
  native->handle = *handle;
  start.release();  // the new thread owns it now
  Thread thread;
  thread.native_ = std::move(native);
  return thread;
}

}  // namespace vl
