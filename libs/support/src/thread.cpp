#include "vl/support/thread.hpp"

#include <pthread.h>

#include <map>
#include <mutex>

namespace vl {
namespace {

constexpr std::size_t kOsNameMax = 15;

std::mutex registry_mu;
std::map<std::thread::id, std::string>& registry() {
  static std::map<std::thread::id, std::string> names;
  return names;
}

thread_local std::string this_name;

// Removes the calling thread's entry when it ends.
struct Unregister {
  ~Unregister() {
    std::lock_guard g(registry_mu);
    registry().erase(std::this_thread::get_id());
  }
};

}  // namespace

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

}  // namespace vl
