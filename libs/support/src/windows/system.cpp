// The Windows backend of vl/support/system.hpp.

#include <windows.h>
#include <bcrypt.h>
#include <process.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <system_error>

#include "../case_map.hpp"
#include "vl/support/system.hpp"

// Thread descriptions (Windows 10 1607 and later) are in kernel32, but the toolchain's headers do
// not declare them yet.
extern "C" {
__declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
__declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
}

namespace vl::sys {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

// A new thread's stack is committed in whole pages; the system asks for no floor of its own.
std::size_t min_stack_size() { return page_size(); }

// A stack is reserved as one region of address space, in the system's unit of allocation.
std::size_t stack_granularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity > 0 ? info.dwAllocationGranularity : 65536;
}

namespace {

struct Run {
  void (*run)(void*) noexcept;
  void* arg;
};

unsigned __stdcall run_thread(void* arg) noexcept {
  const Run run = *static_cast<Run*>(arg);
  delete static_cast<Run*>(arg);
  run.run(run.arg);
  return 0;
}

}  // namespace

// The size is the stack's reservation (not only what is committed at first), so the thread's stack
// is the size asked for, neither the program's default nor more.
std::expected<NativeThread, std::string> start_thread(std::size_t stack_size, void (*run)(void*) noexcept, void* arg) {
  if (stack_size > std::numeric_limits<unsigned>::max()) return std::unexpected(std::generic_category().message(EINVAL));
  auto* start = new Run{run, arg};
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &run_thread, start,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    const int error = errno;
    delete start;
    return std::unexpected(std::generic_category().message(error));
  }
  return NativeThread{handle};
}

std::error_code join_thread(NativeThread thread) {
  const auto handle = reinterpret_cast<HANDLE>(thread.handle);
  if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  CloseHandle(handle);
  return {};
}

std::error_code detach_thread(NativeThread thread) {
  CloseHandle(reinterpret_cast<HANDLE>(thread.handle));
  return {};
}

std::size_t thread_name_limit() { return 0; }

void set_os_thread_name(const std::string& name) { SetThreadDescription(GetCurrentThread(), widen(name).c_str()); }

std::string os_thread_name_of_current() {
  wchar_t* name = nullptr;
  if (FAILED(GetThreadDescription(GetCurrentThread(), &name)) || name == nullptr) return {};
  std::string out = narrow(name);
  LocalFree(name);
  return out;
}

std::size_t current_stack_size() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

bool random_bytes(std::span<std::byte> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size() - got, std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got), n,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    got += n;
  }
  return true;
}

// Windows' own lowercasing (LCMapStringEx) maps one code point to one and knows no final sigma.
std::string lowercase(std::string_view utf8) { return detail::lowercase_by_table(utf8); }

std::string_view socket_error_words(int code) {
  struct Words {
    int code;
    std::string_view words;
  };
  // The Winsock errors, the Win32 ones the socket calls complete with, and the resolver's, each as
  // the C library (or, for the resolver, the socket library's own texts) words it on Linux.
  static constexpr Words kWords[] = {
      {WSAEINTR, "Interrupted system call"},
      {WSAEBADF, "Bad file descriptor"},
      {WSAEACCES, "Permission denied"},
      {WSAEFAULT, "Bad address"},
      {WSAEINVAL, "Invalid argument"},
      {WSAEMFILE, "Too many open files"},
      {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
      {WSAEINPROGRESS, "Operation now in progress"},
      {WSAEALREADY, "Operation already in progress"},
      {WSAENOTSOCK, "Socket operation on non-socket"},
      {WSAEDESTADDRREQ, "Destination address required"},
      {WSAEMSGSIZE, "Message too long"},
      {WSAEPROTOTYPE, "Protocol wrong type for socket"},
      {WSAENOPROTOOPT, "Protocol not available"},
      {WSAEPROTONOSUPPORT, "Protocol not supported"},
      {WSAESOCKTNOSUPPORT, "Socket type not supported"},
      {WSAEOPNOTSUPP, "Operation not supported"},
      {WSAEPFNOSUPPORT, "Protocol family not supported"},
      {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
      {WSAEADDRINUSE, "Address already in use"},
      {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
      {WSAENETDOWN, "Network is down"},
      {WSAENETUNREACH, "Network is unreachable"},
      {WSAENETRESET, "Network dropped connection on reset"},
      {WSAECONNABORTED, "Software caused connection abort"},
      {WSAECONNRESET, "Connection reset by peer"},
      {WSAENOBUFS, "No buffer space available"},
      {WSAEISCONN, "Transport endpoint is already connected"},
      {WSAENOTCONN, "Transport endpoint is not connected"},
      {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
      {WSAETIMEDOUT, "Connection timed out"},
      {WSAECONNREFUSED, "Connection refused"},
      {WSAEHOSTDOWN, "Host is down"},
      {WSAEHOSTUNREACH, "No route to host"},
      {ERROR_NETNAME_DELETED, "Connection reset by peer"},
      {ERROR_BROKEN_PIPE, "Broken pipe"},
      {ERROR_SEM_TIMEOUT, "Connection timed out"},
      {ERROR_OPERATION_ABORTED, "Operation canceled"},
      {ERROR_CONNECTION_REFUSED, "Connection refused"},
      {ERROR_NETWORK_UNREACHABLE, "Network is unreachable"},
      {ERROR_HOST_UNREACHABLE, "No route to host"},
      {ERROR_CONNECTION_ABORTED, "Software caused connection abort"},
      {WSATYPE_NOT_FOUND, "Service not found"},
      {WSAHOST_NOT_FOUND, "Host not found (authoritative)"},
      {WSATRY_AGAIN, "Host not found (non-authoritative), try again later"},
      {WSANO_RECOVERY, "A non-recoverable error occurred during database lookup"},
      {WSANO_DATA, "The query is valid, but it does not have associated data"},
  };
  for (const auto& w : kWords) {
    if (w.code == code) return w.words;
  }
  return {};
}

}  // namespace vl::sys
