#pragma once
// What differs between the operating systems the program runs on, in one small interface: the
// rest of the code asks here and never names a system's own call. One backend is built for each
// target (src/linux/, src/windows/).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::sys {

// The size of a memory page: stack sizes are whole pages.
std::size_t page_size();

// The smallest stack the system gives a thread it is asked to start.
std::size_t min_stack_size();

// A thread's stack is a whole multiple of this (a page on Linux, the allocation unit on Windows).
std::size_t stack_granularity();

// A thread the system started with a stack size of its own (std::thread cannot ask for one).
struct NativeThread {
  std::uintptr_t handle = 0;
};

// Starts `run(arg)` on a new thread whose stack is `stack_size` bytes (a whole multiple of
// stack_granularity(), at least min_stack_size()). The error is the system's text.
std::expected<NativeThread, std::string> start_thread(std::size_t stack_size, void (*run)(void*) noexcept, void* arg);

// Waits for the thread to end / lets it end on its own; either releases `thread`.
std::error_code join_thread(NativeThread thread);
std::error_code detach_thread(NativeThread thread);

// How many bytes of a thread's name the system keeps (Linux 15; 0: the whole name).
std::size_t thread_name_limit();

// Gives the calling thread `name` in the system's own records (debuggers, process lists); a name
// longer than thread_name_limit() arrives cut, as os_thread_name() cuts it.
void set_os_thread_name(const std::string& name);

// The calling thread's name as the system reports it ("" when it has none).
std::string os_thread_name_of_current();

// The size of the stack the calling thread runs on, as the system reports it (0 when unknown).
std::size_t current_stack_size();

// Fills `out` from the system's random source; false when the source failed.
bool random_bytes(std::span<std::byte> out);

// Full Unicode lowercasing of UTF-8 text, alike on every system: full mappings ("İ" gives "i̇"),
// the final sigma, and U+FFFD for each ill-formed sequence (its longest start that could still
// have become a character).
std::string lowercase(std::string_view utf8);

// A socket or resolver error number of the system (errno on Linux; a Winsock or Win32 code on
// Windows) in the words Linux's C library gives it, so that the texts a student sees read alike on
// every system; empty where the system's own words stand (on Linux, always).
std::string_view socket_error_words(int code);

}  // namespace vl::sys
