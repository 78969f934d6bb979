#pragma once
// Named threads. The system's threads carry names such as "vl-capture-System"; Linux keeps at most
// 15 bytes of a thread's name, so the full name lives in our own registry (current_thread_name())
// and the OS is given the first 15 bytes.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vl {

// Starts `body` on a new thread that carries `name`. The caller owns (and joins) the thread.
std::thread spawn_named(std::string name, std::function<void()> body);

// Names the calling thread (registry and OS).
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or "" when it was never named.
std::string current_thread_name();

// The full name of a running named thread, or "" when it has none (or has ended).
std::string thread_name(std::thread::id id);

// The name the OS was given for `name`: its first 15 bytes, cut back to a whole UTF-8 character.
std::string os_thread_name(std::string_view name);

}  // namespace vl
