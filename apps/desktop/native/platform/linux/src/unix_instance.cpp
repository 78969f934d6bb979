#include "vl/platform/linux/unix_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"
#include "vl/support/thread.hpp"

namespace vl::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kAck = '1';

std::string os_error(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

std::optional<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The folder must be a real folder of ours that nobody else may enter.
std::expected<void, std::string> check_private(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(os_error(folder.native(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::unexpected("the instance folder " + folder.native() + " is not private to this user");
  }
  return {};
}

// Creates the folder when missing, then checks it as above.
std::expected<void, std::string> private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(folder.native(), errno));
  return check_private(folder);
}

// Milliseconds left until `deadline`, for poll.
int remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is readable, the deadline passes or `wake` fires; true when readable.
bool wait_readable(int fd, int wake, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, wake >= 0 ? 2 : 1, remaining(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wake >= 0 && fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Handed { yes, nobody_listens, refused };

// Gives `mine` to the instance listening on `addr`.
Handed hand_over(const sockaddr_un& addr, const Handover& mine, std::chrono::milliseconds deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Handed::refused;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? Handed::nobody_listens : Handed::refused;
  }
  // Our arguments go only to an instance of our own user.
  if (!same_user(fd.get())) return Handed::refused;
  if (!send_all(fd.get(), handover_json(mine)) || ::shutdown(fd.get(), SHUT_WR) != 0) return Handed::refused;
  char ack = 0;
  if (!wait_readable(fd.get(), -1, Clock::now() + deadline)) return Handed::refused;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == kAck ? Handed::yes : Handed::refused;
}

}  // namespace

std::optional<fs::path> runtime_folder(const std::string& identifier) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || *dir != '/') return std::nullopt;
  return fs::path(dir) / identifier;
}

// A later start's connection while its hand-over arrives.
struct PendingPeer {
  Fd fd;
  std::string data;
  Clock::time_point deadline;
};

struct UnixInstanceChannel::Impl {
  fs::path path;
  UnixInstanceOptions options;
  HandoverHandler handler;
  Fd lock;  // held for the instance's life: whoever holds it owns the socket path
  Fd listener;
  Fd wake;
  std::thread thread;

  // Every connection is read as its bytes come, beside the others: a peer that sends slowly or
  // not at all holds only its own place until its deadline, never another start's hand-over.
  void serve() {
    std::vector<PendingPeer> peers;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}});
      int timeout = -1;
      for (const auto& p : peers) {
        fds.push_back({p.fd.get(), POLLIN, 0});
        const int left = remaining(p.deadline);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return;
      std::vector<PendingPeer> waiting;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (fds[i + 2].revents == 0) {
          if (Clock::now() < peers[i].deadline) waiting.push_back(std::move(peers[i]));
          continue;
        }
        if (read_some(peers[i])) waiting.push_back(std::move(peers[i]));
      }
      peers = std::move(waiting);
      if (fds[0].revents == 0) continue;
      Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      // Another user's program is dropped before a byte of it is read.
      if (!same_user(peer.get())) continue;
      peers.push_back({std::move(peer), {}, Clock::now() + options.read_deadline});
    }
  }

  // Reads what the peer has sent; true while its hand-over is still coming. A whole one is
  // acknowledged and handed on; anything malformed, too long or broken is dropped unanswered.
  bool read_some(PendingPeer& p) {
    char buffer[4096];
    ssize_t n = ::recv(p.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n > 0) {
      if (p.data.size() + static_cast<std::size_t>(n) > kHandoverMaxBytes) return false;
      p.data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    auto handover = read_handover(p.data);
    if (!handover) return false;
    send_all(p.fd.get(), std::string_view(&kAck, 1));
    handler(std::move(*handover));
    return false;
  }

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    // The path is let go before the lock, so that the next holder never sees its own socket go.
    ::unlink(path.c_str());
  }
};

UnixInstanceChannel::UnixInstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UnixInstanceChannel::~UnixInstanceChannel() = default;
const fs::path& UnixInstanceChannel::socket_path() const { return impl_->path; }

bool hand_to_running_instance(const UnixInstanceOptions& options, const Handover& mine) {
  if (!check_private(options.folder)) return false;
  auto addr = address_of(options.folder / "instance");
  return addr && hand_over(*addr, mine, options.handover_deadline) == Handed::yes;
}

std::expected<Claim, std::string> claim_instance(const UnixInstanceOptions& options, const Handover& mine,
                                                 HandoverHandler handler) {
  if (auto ok = private_folder(options.folder); !ok) return std::unexpected(ok.error());
  const fs::path path = options.folder / "instance";
  auto addr = address_of(path);
  if (!addr) return std::unexpected("the instance socket path is too long: " + path.native());
  // The instance is whoever holds the lock; it is taken before the hand-over-or-listen decision,
  // so two starts at once never both listen, and only its holder may remove a stale socket.
  const fs::path lock_path = options.folder / "instance.lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(os_error(lock_path.native(), errno));
  const auto deadline = Clock::now() + options.handover_deadline;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error("flock", errno));
    // Another start holds it: hand over once it listens (it may be a moment from that).
    switch (hand_over(*addr, mine, options.handover_deadline)) {
      case Handed::yes: return Claim(HandedOver{});
      case Handed::refused: return std::unexpected(std::string("the running instance did not take the hand-over"));
      case Handed::nobody_listens: break;
    }
    if (Clock::now() >= deadline) return std::unexpected(std::string("the instance socket is taken and nobody answers on it"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(os_error("socket", errno));
  ::unlink(path.c_str());  // a socket left by an instance that ended without giving it up
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(os_error("bind", errno));
  }
  if (::listen(listener.get(), 16) != 0) return std::unexpected(os_error("listen", errno));
  auto impl = std::make_unique<UnixInstanceChannel::Impl>();
  impl->path = path;
  impl->options = options;
  impl->handler = std::move(handler);
  impl->lock = std::move(lock);
  impl->listener = std::move(listener);
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return std::unexpected(os_error("eventfd", errno));
  auto* raw = impl.get();
  impl->thread = spawn_named("vl-instance", [raw] { raw->serve(); });
  return Claim(std::unique_ptr<UnixInstanceChannel>(new UnixInstanceChannel(std::move(impl))));
}

}  // namespace vl::platform
