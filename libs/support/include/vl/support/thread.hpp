#pragma once
// Named threads. The system's threads carry names such as "vl-capture-System"; Linux keeps at most
// 15 bytes of a thread's name, so the full name lives in our own registry (current_thread_name())
// and the OS is given as much of it as it keeps (Windows keeps the whole name).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vl {

// A joinable thread: either a std::thread, or one that spawn_named started with a stack size of
// its own (std::thread cannot set one). Like std::thread it must be joined or detached before it
// is destroyed, and get_id() is the id the thread sees as std::this_thread::get_id().
class Thread {
 public:
  Thread() = default;
  Thread(std::thread thread) noexcept;  // implicit on purpose: a std::thread serves as well
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  bool joinable() const noexcept;
  void join();
  void detach();
  // The running thread's id; a default id once joined or detached. For a thread with a stack of
  // its own this waits until the new thread has named itself (it does so first).
  std::thread::id get_id() const;

 private:
  struct Native;
  friend std::expected<Thread, std::string> spawn_named(std::string name, std::size_t stack_size,
                                                        std::function<void()> body);

  std::thread thread_;
  std::unique_ptr<Native> native_;
};

// Starts `body` on a new thread that carries `name`. The caller owns (and joins) the thread.
std::thread spawn_named(std::string name, std::function<void()> body);

// The same with a stack of `stack_size` bytes (rounded up to what the OS accepts). The error is the
// operating system's text when the thread cannot be created.
std::expected<Thread, std::string> spawn_named(std::string name, std::size_t stack_size, std::function<void()> body);

// Names the calling thread (registry and OS).
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or "" when it was never named.
std::string current_thread_name();

// The full name of a running named thread, or "" when it has none (or has ended).
std::string thread_name(std::thread::id id);

// The name the OS was given for `name`: as many bytes as it keeps (sys::thread_name_limit()), cut
// back to a whole UTF-8 character.
std::string os_thread_name(std::string_view name);

// `name` cut to at most `limit` bytes (0: no limit), back to a whole UTF-8 character.
std::string cut_name(std::string_view name, std::size_t limit);

}  // namespace vl
