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
// Starts served at once, each on an instance of the pipe; more wait for a free instance.
constexpr DWORD kMaxPeers = 8;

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
    // Busy: every instance of the pipe is serving a start; one is free again within the read deadline.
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

// One instance of the pipe and the start connected to it, if any. Its OVERLAPPED stays put while
// an operation runs, so peers are held by pointer.
struct Peer {
  enum class State { listening, reading, acknowledging, closing };
  Handle pipe;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  bool busy = false;  // an operation on `ov` is under way
  State state = State::listening;
  Clock::time_point deadline = Clock::time_point::max();
  std::string data;
  std::vector<char> chunk;
  std::optional<Handover> heard;
  bool done = false;  // closed, to be let go
};

struct WindowsInstanceChannel::Impl {
  WindowsInstanceOptions options;
  std::wstring pipe;
  Handle mutex;
  Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HandoverHandler handler;
  std::vector<std::unique_ptr<Peer>> peers;  // never empty while serving: the pipe keeps its name
  std::thread thread;

  // Every connection is served beside the others on this one thread, each on an instance of the
  // pipe of its own, and a free instance always waits for the next start: a peer that sends slowly
  // or not at all holds only its own place until its deadline, never another start's hand-over.
  void serve() {
    std::vector<HANDLE> waits;
    while (WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0) {
      add_listener();
      bool moved = false;
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (std::size_t i = 0; i < peers.size(); ++i) {
        Peer& p = *peers[i];
        if (p.busy && HasOverlappedIoCompleted(&p.ov)) {
          DWORD bytes = 0;
          const DWORD status = GetOverlappedResult(p.pipe.get(), &p.ov, &bytes, FALSE) ? 0 : GetLastError();
          p.busy = false;
          advance(p, status, bytes);
          moved = true;
        } else if (now >= p.deadline) {
          if (p.state == Peer::State::listening) listen(p);  // after a failed connect
          else recycle(p);
          moved = true;
        } else {
          next = std::min(next, p.deadline);
        }
      }
      std::erase_if(peers, [](const auto& p) { return p->done; });
      if (moved) continue;
      waits.assign({stop.get()});
      for (const auto& p : peers) {
        if (p->busy) waits.push_back(p->event.get());
      }
      WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, millis_until(next));
    }
    for (const auto& p : peers) cancel(*p);
  }

  // Puts up further instances of the pipe until one is free for the next start (a start may take
  // one the moment it is up), or all are taken (a start then waits for one, as for a busy pipe).
  void add_listener() {
    while (peers.size() < kMaxPeers &&
           std::ranges::none_of(peers, [](const auto& p) { return p->state == Peer::State::listening; })) {
      Handle instance(CreateNamedPipeW(
          pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kMaxPeers, kPipeBuffer,
          kPipeBuffer, 0, nullptr));
      if (!instance) return;  // tried again at the next turn
      adopt(std::move(instance));
    }
  }

  void adopt(Handle instance) {
    auto& peer = *peers.emplace_back(std::make_unique<Peer>());
    peer.pipe = std::move(instance);
    peer.chunk.resize(kPipeBuffer);
    listen(peer);
  }

  void listen(Peer& p) {
    p.state = Peer::State::listening;
    p.deadline = Clock::time_point::max();
    p.data.clear();
    p.heard.reset();
    p.ov = fresh(p.event.get());
    if (ConnectNamedPipe(p.pipe.get(), &p.ov) || GetLastError() == ERROR_IO_PENDING) {
      p.busy = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
      advance(p, 0, 0);
    } else {
      // A start that left before it was served: the instance is reset and listens again shortly.
      DisconnectNamedPipe(p.pipe.get());
      p.deadline = Clock::now() + std::chrono::milliseconds(10);
    }
  }

  // Starts a read or write on `p`; one that fails at once is taken as its completion.
  void issue(Peer& p, BOOL started) {
    const DWORD e = started ? 0 : GetLastError();
    if (started || e == ERROR_IO_PENDING || e == ERROR_MORE_DATA) {
      p.busy = true;
    } else {
      advance(p, e, 0);
    }
  }

  void read(Peer& p) {
    p.ov = fresh(p.event.get());
    issue(p, ReadFile(p.pipe.get(), p.chunk.data(), static_cast<DWORD>(p.chunk.size()), nullptr, &p.ov));
  }

  // One step of a connection: its message, read within the read deadline; an answer for a good
  // hand-over, after which the handler hears it; then the start's own close. Anything malformed,
  // too long or broken is dropped unanswered.
  void advance(Peer& p, DWORD status, DWORD bytes) {
    switch (p.state) {
      case Peer::State::listening:
        if (status != 0) return recycle(p);
        p.state = Peer::State::reading;
        p.deadline = Clock::now() + options.read_deadline;
        return read(p);
      case Peer::State::reading:
        if (status != 0 && status != ERROR_MORE_DATA) return recycle(p);
        p.data.append(p.chunk.data(), bytes);
        if (p.data.size() > kHandoverMaxBytes) return recycle(p);
        if (status == ERROR_MORE_DATA) return read(p);
        p.heard = read_handover(p.data);
        if (!p.heard) return recycle(p);
        p.state = Peer::State::acknowledging;
        p.ov = fresh(p.event.get());
        return issue(p, WriteFile(p.pipe.get(), &kAck, 1, nullptr, &p.ov));
      case Peer::State::acknowledging:
        if (status != 0 || bytes != 1) return recycle(p);
        handler(std::move(*p.heard));
        // The answer stays in the pipe until the start has read it and closed its end.
        p.state = Peer::State::closing;
        return read(p);
      case Peer::State::closing:
        return recycle(p);
    }
  }

  // Ends the connection on `p`; the instance listens again, or goes when another one listens. The
  // pipe's name is therefore never without an instance of ours.
  void recycle(Peer& p) {
    cancel(p);
    DisconnectNamedPipe(p.pipe.get());
    for (const auto& other : peers) {
      if (other.get() != &p && !other->done && other->state == Peer::State::listening) {
        p.done = true;
        return;
      }
    }
    listen(p);
  }

  static void cancel(Peer& p) {
    if (!p.busy) return;
    DWORD bytes = 0;
    CancelIoEx(p.pipe.get(), &p.ov);
    GetOverlappedResult(p.pipe.get(), &p.ov, &bytes, TRUE);
    p.busy = false;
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
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kMaxPeers, kPipeBuffer,
          kPipeBuffer, 0, nullptr));
      if (!listening) return std::unexpected("the instance pipe: " + win::error_text(GetLastError()));
      auto impl = std::make_unique<WindowsInstanceChannel::Impl>();
      impl->options = options;
      impl->pipe = pipe;
      impl->mutex = std::move(held);
      impl->handler = std::move(handler);
      impl->adopt(std::move(listening));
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
