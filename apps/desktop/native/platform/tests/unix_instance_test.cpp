#include "vl/platform/linux/unix_instance.hpp"

#include <gtest/gtest.h>

#include "heard.hpp"
#include "instance_contract.hpp"
#include "temp_dir.hpp"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace vl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* g_self = nullptr;  // this test program, run again as the client of other users

using vl::testing::TempDir;

using vl::testing::Heard;

// The program's own read deadline: a later start the machine holds up between its connect and its
// send for longer than that is rightly dropped, and a shorter one (200 ms) was within reach of a
// loaded machine, which then failed two starts at once with "did not take the hand-over".
UnixInstanceOptions options_in(const fs::path& folder) {
  UnixInstanceOptions o;
  o.folder = folder;
  return o;
}

// A raw peer: sends `bytes` (then shuts its side unless `hold`), and tells whether it was answered.
class RawPeer {
 public:
  RawPeer(const fs::path& socket, std::string_view bytes, bool hold = false) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!bytes.empty()) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (!hold) ::shutdown(fd_, SHUT_WR);
  }
  ~RawPeer() { ::close(fd_); }
  bool connected() const { return connected_; }
  // True when the instance acknowledged; false when it closed without a word.
  bool acknowledged() {
    char c = 0;
    return ::recv(fd_, &c, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class UnixPeer final : public BarePeer {
 public:
  UnixPeer(const fs::path& socket, std::string_view bytes, bool hold) : raw_(socket, bytes, hold) {}
  bool connected() const override { return raw_.connected(); }
  bool acknowledged() override { return raw_.acknowledged(); }

 private:
  RawPeer raw_;
};

UnixInstanceOptions options_for(const fs::path& folder, InstanceDeadlines deadlines) {
  UnixInstanceOptions o = options_in(folder);
  o.read_deadline = deadlines.read;
  o.handover_deadline = deadlines.handover;
  return o;
}

// Each case's channels live in a folder of its own.
INSTANTIATE_TEST_SUITE_P(UnixInstance, InstanceContract, ::testing::Values([] {
  auto dir = std::make_shared<TempDir>();
  InstanceRig rig;
  rig.start = [dir](const std::string& name, const Handover& mine, HandoverHandler handler,
                    InstanceDeadlines deadlines) -> std::expected<std::unique_ptr<InstanceChannel>, std::string> {
    auto claim = claim_instance(options_for(dir->path() / name, deadlines), mine, std::move(handler));
    if (!claim) return std::unexpected(claim.error());
    if (auto* channel = std::get_if<std::unique_ptr<UnixInstanceChannel>>(&*claim)) return std::move(*channel);
    return nullptr;
  };
  rig.hand_over = [dir](const std::string& name, const Handover& mine, InstanceDeadlines deadlines) {
    return hand_to_running_instance(options_for(dir->path() / name, deadlines), mine);
  };
  rig.peer = [](InstanceChannel& instance, std::string_view bytes, bool stall) -> std::unique_ptr<BarePeer> {
    return std::make_unique<UnixPeer>(dynamic_cast<UnixInstanceChannel&>(instance).socket_path(), bytes, stall);
  };
  rig.program = "/usr/bin/velmora";
  rig.folder = "/home/ann lee";
  return rig;
}));

TEST(UnixInstance, TheFolderMustBePrivate) {
  TempDir dir;
  {
    Heard heard;
    auto made = claim_instance(options_in(dir.path() / "app"), {{"v"}, "/"}, heard.handler());
    ASSERT_TRUE(made) << made.error();
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() / "app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder it makes";
  }
  const fs::path open_folder = dir.path() / "open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ::chmod(open_folder.c_str(), 0755);
  Heard heard;
  auto claimed = claim_instance(options_in(open_folder), {{"v"}, "/"}, heard.handler());
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "the instance folder " + open_folder.native() + " is not private to this user");
}

TEST(UnixInstance, AStaleSocketIsTakenOver) {
  TempDir dir;
  const fs::path folder = dir.path() / "app";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // What an instance that was killed leaves: a socket file nobody listens on.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  Heard heard;
  auto claimed = claim_instance(options_in(folder), {{"v"}, "/"}, heard.handler());
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<UnixInstanceChannel>>(*claimed));
}

// A program of another user (run with the right to pass the folder, so that only the peer check
// stands in its way) is not heard and gets no answer.
TEST(UnixInstance, AnotherUsersHandoverIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  TempDir dir;
  Heard heard;
  auto first = claim_instance(options_in(dir.path() / "app"), {{"v"}, "/"}, heard.handler());
  ASSERT_TRUE(first);
  const std::string socket = std::get<0>(*first)->socket_path();
  auto run_as = [&](const std::string& uid) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("setpriv", "setpriv", ("--reuid=" + uid).c_str(), "--regid=65534", "--clear-groups",
               "--inh-caps=+dac_override", "--ambient-caps=+dac_override", g_self, "--hand-over", socket.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_as("65534"), 1) << "refused without an answer";
  EXPECT_EQ(run_as("0"), 0) << "the same client as our own user is heard";
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), (std::vector<Handover>{{{"v", "velmora://from-client"}, "/"}}));
}

}  // namespace
}  // namespace vl::platform

// The client of the last test: hands one link over on the socket it is given; 0 when answered.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hand-over") == 0) {
    vl::platform::RawPeer peer(argv[2], R"({"args":["v","velmora://from-client"],"cwd":"/"})");
    return peer.connected() && peer.acknowledged() ? 0 : 1;
  }
  vl::platform::g_self = argv[0];
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
