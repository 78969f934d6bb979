// The Linux (POSIX) backend of vl/support/system.hpp.

#include <pthread.h>
#include <sys/random.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

#include "vl/support/system.hpp"

namespace vl::sys {

std::size_t page_size() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t min_stack_size() { return PTHREAD_STACK_MIN; }

std::size_t stack_granularity() { return page_size(); }

namespace {

// pthread_create hands its start routine a single pointer, so the callback and its argument travel
// together in one heap block.
struct Run {
  void (*run)(void*) noexcept;
  void* arg;
};

// Adapts the void callback to the signature pthreads expects. The pair is copied and its block
// freed before the callback runs, so nothing is left to release when the thread ends.
void* run_thread(void* arg) noexcept {
  const Run run = *static_cast<Run*>(arg);
  delete static_cast<Run*>(arg);
  run.run(run.arg);
  return nullptr;
}

}  // namespace

// The handle crosses the interface as an integer and is cast back for join and detach, so it must
// fit without losing bits.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

// The pthread calls return their error number instead of setting errno, which is why the message
// is built from rc.
std::expected<NativeThread, std::string> start_thread(std::size_t stack_size, void (*run)(void*) noexcept, void* arg) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::system_category().message(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  auto* start = new Run{run, arg};
  pthread_t handle{};
  // A refused stack size skips the creation but still reaches the cleanup below. Once creation
  // succeeds the new thread owns start and may already have deleted it; on failure it is still
  // ours to delete.
  if (rc == 0) rc = pthread_create(&handle, &attr, &run_thread, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::system_category().message(rc));
  }
  return NativeThread{static_cast<std::uintptr_t>(handle)};
}

std::error_code join_thread(NativeThread thread) {
  return std::error_code(pthread_join(static_cast<pthread_t>(thread.handle), nullptr), std::system_category());
}

std::error_code detach_thread(NativeThread thread) {
  return std::error_code(pthread_detach(static_cast<pthread_t>(thread.handle)), std::system_category());
}

std::size_t thread_name_limit() { return 15; }

void set_os_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

std::string os_thread_name_of_current() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // Success initialises attr, so it has to be destroyed afterwards; on failure there is nothing to
  // destroy.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

bool random_bytes(std::span<std::byte> out) {
  std::size_t got = 0;
  // getrandom may deliver less than asked or be interrupted by a signal, so the loop carries on
  // from got: if 300 bytes are wanted and 256 arrive, the next call asks for 44. An empty span
  // succeeds without a call.
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string lowercase(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // Each conversion runs twice: first without a buffer to learn the length, then into a string of
  // that size. The measuring call reports a buffer overflow in status, and ICU functions do
  // nothing when entered with a failure, hence the reset before each second call.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), units, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return std::string(utf8);

  status = U_ZERO_ERROR;
  // Measured anew because lowercasing can change the length: "İ" is one UTF-16 unit but gives two,
  // and its two UTF-8 bytes become three.
  const int32_t lower_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_units), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_units, wide.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(utf8);

  status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), lower_units, &status);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, nullptr, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

std::string_view socket_error_words(int) { return {}; }

}  // namespace vl::sys
