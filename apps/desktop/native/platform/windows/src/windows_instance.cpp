#include "vl/platform/windows/windows_instance.hpp"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vl/support/thread.hpp"
#include "win_text.hpp"

namespace vl::platform {

using Clock = std::chrono::steady_clock;

namespace {

constexpr char kAck = '1';
constexpr DWORD kPipeBuffer = 64 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// This process's user as a SID text, "" when it cannot be read.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

std::wstring mutex_name(const WindowsInstanceOptions& o) { return L"Local\\" + win::widen(o.identifier) + L".instance"; }

std::wstring pipe_name_of(const WindowsInstanceOptions& o) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + win::widen(o.identifier) + L".instance." + std::to_wstring(session) + L"." + user_sid();
}

DWORD millis_until(Clock::time_point end) {
  if (end == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(std::min<long long>(left, INFINITE - 1)) : 0;
}

// Waits for an overlapped operation on `file` until `end` or `stop` (may be null): 0 when it
// completed, ERROR_MORE_DATA when a message read stopped at the end of its buffer (`bytes` then
// holds the count), another code when it failed. An operation that did not complete in time is
// cancelled and waited for, so that its buffer is free when this returns.
DWORD finish(HANDLE file, OVERLAPPED& ov, BOOL started, Clock::time_point end, HANDLE stop, DWORD& bytes) {
  bytes = 0;
  if (!started) {
    const DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED) return 0;
    if (e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) return e;
  }
  HANDLE waits[2] = {ov.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, millis_until(end));
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(file, &ov);
    GetOverlappedResult(file, &ov, &bytes, TRUE);
    return WAIT_TIMEOUT;
  }
  if (GetOverlappedResult(file, &ov, &bytes, FALSE)) return 0;
  return GetLastError();
}

OVERLAPPED fresh(HANDLE event) {
  ResetEvent(event);
  OVERLAPPED ov{};
  ov.hEvent = event;
  return ov;
}

enum class Handed { yes, nobody, refused };

Handed hand_over(const std::wstring& pipe, const Handover& mine, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (;;) {
    raw = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (raw != INVALID_HANDLE_VALUE) break;
    // Busy: the instance is serving another start and takes the next connection after it.
    if (GetLastError() != ERROR_PIPE_BUSY) return Handed::nobody;
    const DWORD left = millis_until(end);
    if (left == 0) return Handed::refused;
    WaitNamedPipeW(pipe.c_str(), left);
  }
  Handle file(raw);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(file.get(), &mode, nullptr, nullptr)) return Handed::refused;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const std::string json = handover_json(mine);
  OVERLAPPED ov = fresh(event.get());
  DWORD bytes = 0;
  const BOOL wrote = WriteFile(file.get(), json.data(), static_cast<DWORD>(json.size()), nullptr, &ov);
  if (finish(file.get(), ov, wrote, end, nullptr, bytes) != 0 || bytes != json.size()) return Handed::refused;
  char ack = 0;
  ov = fresh(event.get());
  const BOOL read = ReadFile(file.get(), &ack, 1, nullptr, &ov);
  if (finish(file.get(), ov, read, end, nullptr, bytes) != 0) return Handed::refused;
  return bytes == 1 && ack == kAck ? Handed::yes : Handed::refused;
}

}  // namespace

struct WindowsInstanceChannel::Impl {
  WindowsInstanceOptions options;
  std::wstring pipe;
  Handle mutex;
  Handle listening;  // the pipe instance waiting for the next start
  Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HandoverHandler handler;
  std::thread thread;

  // One connection: its message, an answer for a good hand-over, and the next instance of the pipe.
  void serve() {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto stopping = [&] { return WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0; };
    while (!stopping()) {
      OVERLAPPED ov = fresh(event.get());
      DWORD bytes = 0;
      const BOOL connected = ConnectNamedPipe(listening.get(), &ov);
      if (finish(listening.get(), ov, connected, Clock::time_point::max(), stop.get(), bytes) == 0) {
        if (auto handover = read_one(event.get())) {
          ov = fresh(event.get());
          const BOOL wrote = WriteFile(listening.get(), &kAck, 1, nullptr, &ov);
          if (finish(listening.get(), ov, wrote, Clock::now() + options.read_deadline, stop.get(), bytes) == 0) {
            FlushFileBuffers(listening.get());
            handler(std::move(*handover));
          }
        }
      } else if (!stopping()) {
        Sleep(10);  // a start that left before it was served; the pipe is reset below
      }
      DisconnectNamedPipe(listening.get());
    }
  }

  // The connected start's one message, within the read deadline; none for anything else.
  std::optional<Handover> read_one(HANDLE event) {
    const auto end = Clock::now() + options.read_deadline;
    std::string data;
    std::vector<char> chunk(kPipeBuffer);
    for (;;) {
      OVERLAPPED ov = fresh(event);
      DWORD bytes = 0;
      const BOOL read = ReadFile(listening.get(), chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &ov);
      const DWORD status = finish(listening.get(), ov, read, end, stop.get(), bytes);
      if (status != 0 && status != ERROR_MORE_DATA) return std::nullopt;
      data.append(chunk.data(), bytes);
      if (data.size() > kHandoverMaxBytes) return std::nullopt;
      if (status == 0) break;  // the whole message is in
    }
    return read_handover(data);
  }
};

bool hand_to_running_windows_instance(const WindowsInstanceOptions& options, const Handover& mine) {
  return hand_over(pipe_name_of(options), mine, options.handover_deadline) == Handed::yes;
}

std::expected<WindowsClaim, std::string> claim_windows_instance(const WindowsInstanceOptions& options,
                                                                const Handover& mine, HandoverHandler handler) {
  const std::wstring mutex = mutex_name(options);
  const std::wstring pipe = pipe_name_of(options);
  const auto end = Clock::now() + options.handover_deadline;
  for (;;) {
    Handle held(CreateMutexW(nullptr, FALSE, mutex.c_str()));
    if (!held) return std::unexpected("the instance mutex: " + win::error_text(GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // Ours: the pipe's first instance, or a pipe of that name someone else put up.
      Handle listening(CreateNamedPipeW(
          pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
          kPipeBuffer, 0, nullptr));
      if (!listening) return std::unexpected("the instance pipe: " + win::error_text(GetLastError()));
      auto impl = std::make_unique<WindowsInstanceChannel::Impl>();
      impl->options = options;
      impl->pipe = pipe;
      impl->mutex = std::move(held);
      impl->listening = std::move(listening);
      impl->handler = std::move(handler);
      WindowsInstanceChannel::Impl* raw = impl.get();
      impl->thread = spawn_named("vl-instance", [raw] { raw->serve(); });
      return WindowsClaim(std::unique_ptr<WindowsInstanceChannel>(new WindowsInstanceChannel(std::move(impl))));
    }
    // Another start is the instance, or is becoming it, or is just giving it up.
    held = Handle();
    if (hand_over(pipe, mine, std::chrono::milliseconds(millis_until(end))) == Handed::yes) {
      return WindowsClaim(HandedOverToInstance{});
    }
    if (Clock::now() >= end) return std::unexpected(std::string("the running instance did not take the hand-over"));
    Sleep(20);
  }
}

WindowsInstanceChannel::WindowsInstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowsInstanceChannel::~WindowsInstanceChannel() {
  SetEvent(impl_->stop.get());
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::wstring& WindowsInstanceChannel::pipe_name() const { return impl_->pipe; }

}  // namespace vl::platform
