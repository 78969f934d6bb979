#include "vl/platform/linux/unix_instance.hpp"

#include <gtest/gtest.h>

#include "heard.hpp"
#include "temp_dir.hpp"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <latch>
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

TEST(UnixInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  TempDir dir;
  Heard heard;
  auto first = claim_instance(options_in(dir.path() / "app"), {{"/usr/bin/velmora"}, "/"}, heard.handler());
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<UnixInstanceChannel>>(*first));
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const Handover link{{"/usr/bin/velmora", "velmora://auth/callback?code=a\"b\\c", "é"}, "/home/ann lee"};
  Heard unused;
  auto second = claim_instance(options_in(dir.path() / "app"), link, unused.handler());
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), std::vector<Handover>{link});

  // Given up, the channel is free for the next program (a restart).
  first->emplace<HandedOver>();
  auto next = claim_instance(options_in(dir.path() / "app"), link, unused.handler());
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<UnixInstanceChannel>>(*next));
}

TEST(UnixInstance, MalformedHandoversAreDroppedAndTheNextIsHeard) {
  TempDir dir;
  Heard heard;
  auto first = claim_instance(options_in(dir.path() / "app"), {{"v"}, "/"}, heard.handler());
  ASSERT_TRUE(first);
  const fs::path socket = std::get<0>(*first)->socket_path();
  const std::string over_limit = R"({"args":[")" + std::string(kHandoverMaxBytes, 'a') + R"("],"cwd":"/"})";
  struct Row {
    std::string what;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"nothing", ""},
      {"not JSON", "velmora://x"},
      {"an array", R"(["v","velmora://x"])"},
      {"args not texts", R"({"args":[1],"cwd":"/"})"},
      {"no cwd", R"({"args":["v"]})"},
      {"cwd not a text", R"({"args":["v"],"cwd":null})"},
      {"over 64 KiB", over_limit},
      {"cut short", R"({"args":["v","velm)"},
  };
  for (const auto& row : rows) {
    RawPeer peer(socket, row.bytes);
    ASSERT_TRUE(peer.connected()) << row.what;
    EXPECT_FALSE(peer.acknowledged()) << row.what;
  }
  {
    // A peer that never finishes holds the channel only until the deadline.
    RawPeer stalled(socket, R"({"args":["v"],)", /*hold=*/true);
    RawPeer good(socket, R"({"args":["v","velmora://ok"],"cwd":"/"})");
    EXPECT_FALSE(stalled.acknowledged());
    EXPECT_TRUE(good.acknowledged());
  }
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), (std::vector<Handover>{{{"v", "velmora://ok"}, "/"}}));
}

// Two starts at the same moment, fifty times: one instance each time, holding the other's link.
TEST(UnixInstance, TwoStartsAtOnceEndAsOneInstance) {
  TempDir dir;
  for (int round = 0; round < 50; ++round) {
    const auto options = options_in(dir.path() / ("app" + std::to_string(round)));
    Heard heard;
    std::latch go(2);
    std::optional<std::expected<Claim, std::string>> claims[2];
    const Handover starts[2] = {{{"v", "velmora://first"}, "/"}, {{"v", "velmora://second"}, "/"}};
    {
      std::jthread a([&] {
        go.arrive_and_wait();
        claims[0] = claim_instance(options, starts[0], heard.handler());
      });
      std::jthread b([&] {
        go.arrive_and_wait();
        claims[1] = claim_instance(options, starts[1], heard.handler());
      });
    }
    int instances = 0, handed = 0, running = -1;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(*claims[i]) << claims[i]->error();
      if (std::holds_alternative<HandedOver>(**claims[i])) {
        ++handed;
      } else {
        ++instances;
        running = i;
      }
    }
    ASSERT_EQ(instances, 1) << "round " << round;
    ASSERT_EQ(handed, 1) << "round " << round;
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.got(), std::vector<Handover>{starts[1 - running]}) << "round " << round;
  }
}

// A connection that never finishes its hand-over does not hold up a real start behind it.
TEST(UnixInstance, AStuckPeerDoesNotDelayAHandover) {
  TempDir dir;
  auto options = options_in(dir.path() / "app");
  options.read_deadline = 30s;
  Heard heard;
  auto first = claim_instance(options, {{"v"}, "/"}, heard.handler());
  ASSERT_TRUE(first);
  RawPeer stuck(std::get<0>(*first)->socket_path(), R"({"args":["v"],)", /*hold=*/true);
  ASSERT_TRUE(stuck.connected());
  auto later = options;
  later.handover_deadline = 3s;
  Heard unused;
  auto second = claim_instance(later, {{"v", "velmora://ok"}, "/"}, unused.handler());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), (std::vector<Handover>{{{"v", "velmora://ok"}, "/"}}));
}

TEST(UnixInstance, TheFolderMustBePrivate) {
  TempDir dir;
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
