// The session task itself, on a clock moved by hand and connections made by the test: what it does
// when several things are ready at once, and when it tries again. No socket, no thread, no sleep:
// the test runs the task's handlers itself until none is ready.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "task.hpp"

namespace vl::client {
namespace {

namespace net = boost::asio;
namespace p = vl::protocol;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

class ManualTaskClock final : public TaskClock {
 public:
  Instant now() const override { return now_; }
  std::shared_ptr<Alarm> alarm(Strand strand, std::function<void()> on_due) override {
    auto alarm = std::make_shared<ManualAlarm>(*this, std::move(strand), std::move(on_due));
    alarms_.push_back(alarm);
    return alarm;
  }
  void advance(Nanos by) {
    now_ += by;
    for (const auto& weak : alarms_) {
      if (auto alarm = weak.lock()) alarm->check();
    }
  }

 private:
  struct ManualAlarm final : Alarm {
    ManualAlarm(const ManualTaskClock& c, Strand s, std::function<void()> f)
        : clock(c), strand(std::move(s)), on_due(std::move(f)) {}
    void set(std::optional<Instant> at) override {
      due = at;
      check();
    }
    void check() {
      if (!due || clock.now() < *due) return;
      due.reset();
      net::post(strand, on_due);
    }
    const ManualTaskClock& clock;
    Strand strand;
    std::function<void()> on_due;
    std::optional<Instant> due;
  };

  Instant now_ = Instant{} + 1h;
  std::vector<std::weak_ptr<ManualAlarm>> alarms_;
};

class SilentMuxer final : public Muxer {
 public:
  void push_item(const EncodedItem&, std::vector<Frame>&) override {}
  void push_packets(std::uint64_t, std::span<const std::vector<std::uint8_t>>, std::vector<Frame>&) override {}
  void mark_speech(bool, std::uint64_t, std::vector<Frame>&) override {}
  void track_speaking(const EncodedItem&) override {}
  void set_speaking(bool) override {}
  std::uint64_t take_packet_count() override { return 0; }
};

std::string describe(const SessionEvent& event) {
  if (const auto* m = std::get_if<Message>(&event)) return "message " + std::string(p::server_message_tag_of(m->message));
  if (const auto* s = std::get_if<Status>(&event)) return "status " + std::to_string(static_cast<int>(s->status));
  if (const auto* t = std::get_if<TelemetryEvent>(&event)) {
    if (const auto* drop = std::get_if<SocketDrop>(&t->telemetry)) return "drop " + drop->reason;
  }
  return "other event";
}

// The task with its events and its writes in one log, in the order they happened.
class Rig {
 public:
  explicit Rig(SessionTunables tunables = {}, bool connects = true) : connects_(connects) {
    auto [command_sender, command_receiver] = make_channel<SessionCommand>();
    auto [event_sender, event_receiver] = make_channel<SessionEvent>();
    commands = std::move(command_sender);
    events_ = std::move(event_receiver);
    auto state = std::make_unique<SessionState>(TransportConfig{}, nullptr, std::move(command_receiver),
                                                std::move(event_sender), std::move(tunables),
                                                [](const TransportConfig&, std::uint64_t) -> std::unique_ptr<Muxer> {
                                                  return std::make_unique<SilentMuxer>();
                                                });
    Connector connector = [this](const TransportConfig&, const SharedTls&, bool, Instant,
                                 Strand) -> net::awaitable<ConnectResult> {
      ++attempts;
      if (!connects_) co_return std::unexpected(std::string("connect: refused"));
      connection = std::make_shared<FakeConnection>(*this);
      co_return connection;
    };
    spawn_session_task(std::move(state), ioc_.get_executor(), TaskSeams{clock, std::move(connector)});
    settle();
  }
  ~Rig() {
    commands = Sender<SessionCommand>();
    settle();
  }

  // Runs every handler that is ready, then takes the events sent meanwhile into the log.
  void settle() {
    ioc_.restart();
    ioc_.poll();
    take_events();
  }
  // What the service sends; `ring` false leaves it unseen until something else wakes the task.
  void deliver(Inbound item, bool ring = true) {
    connection->inbox.push_back(std::move(item));
    if (ring && connection->on_item) connection->on_item();
  }
  void go_live() {
    deliver(InText{R"({"type":"state","role":"source","session_id":"s1","timeline_offset_ms":0})"});
    settle();
    ASSERT_EQ(log, (V{"status 0", "hello", "message state", "status 1"}));
    log.clear();
  }

  std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>();
  Sender<SessionCommand> commands;
  std::vector<std::string> log;
  int attempts = 0;
  bool log_deadlines = false;  // each write deadline the task arms, from the clock's now
  bool stall = false;          // every write fails as one whose deadline passed
  bool late = false;           // every write is taken, but only once the deadline has passed

 private:
  class FakeConnection final : public Connection {
   public:
    explicit FakeConnection(Rig& rig) : rig_(rig) {}
    void start_reading() override {}
    void set_deadline(std::optional<Instant> deadline) override {
      if (!rig_.log_deadlines || !deadline) return;
      rig_.log.push_back("deadline +" + std::to_string((*deadline - rig_.clock->now()).count()) + " ns");
    }
    bool deadline_passed() const override { return rig_.late; }
    net::awaitable<boost::beast::error_code> write(const Frame& frame) override {
      rig_.take_events();
      if (rig_.stall) {
        rig_.log.push_back("not taken");
        co_return boost::beast::error::timeout;  // as the real connection reports a passed deadline
      }
      if (frame.kind == Frame::Kind::Ping) {
        rig_.log.push_back("ping");
      } else if (frame.kind == Frame::Kind::Binary) {
        rig_.log.push_back("binary");
      } else {
        const auto type = frame.payload.find("\"type\":\"");
        rig_.log.push_back(frame.payload.substr(type + 8, frame.payload.find('"', type + 8) - type - 8));
      }
      co_return boost::beast::error_code{};
    }
    net::awaitable<void> close(Nanos) override {
      rig_.log.push_back("close");
      co_return;
    }
    void drop() override {
      on_item = nullptr;
      rig_.log.push_back("dropped");
    }

   private:
    Rig& rig_;
  };

  void take_events() {
    while (auto e = events_.try_recv()) log.push_back(describe(*e));
  }

  bool connects_;
  net::io_context ioc_;
  Receiver<SessionEvent> events_;

 public:
  std::shared_ptr<FakeConnection> connection;
};

// When what the service sent, a command and a deadline are all ready together, the service's
// frame goes first: it moves the ping deadline and proves the service is there. Then the command,
// then what is still due.
TEST(LiveLoop, ReceivedInputGoesBeforeCommandsAndCommandsBeforeDeadlines) {
  struct Row {
    std::string name;
    bool command;
    Nanos later;  // the ping deadline is 5 s after going live, the silence deadline 15 s
    V log;
  } rows[] = {
      {"a message and a command while the ping is due", true, 5s, {"message kept_going", "assist", "ping"}},
      {"a message when the silence deadline has come", false, 15s, {"message kept_going"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.go_live();
    rig.deliver(InText{R"({"type":"kept_going"})"}, false);
    if (row.command) (void)rig.commands.send(Send{p::Assist{}});
    rig.clock->advance(row.later);
    rig.settle();
    EXPECT_EQ(rig.log, row.log) << row.name;
  }
}

TEST(TaskClock, AttemptsFollowTheBackoffOnTheTaskClock) {
  SessionTunables tunables;
  tunables.jitter = [] { return 200u; };  // the delays exactly: 250 ms, 500 ms, 1 s
  Rig rig(tunables, false);
  EXPECT_EQ(rig.attempts, 1);
  for (const Nanos delay : {250ms, 500ms, 1000ms}) {
    const int before = rig.attempts;
    rig.clock->advance(delay - 1ms);
    rig.settle();
    EXPECT_EQ(rig.attempts, before) << "not yet, " << delay.count();
    rig.clock->advance(1ms);
    rig.settle();
    EXPECT_EQ(rig.attempts, before + 1) << delay.count();
  }
  EXPECT_EQ(rig.log, (V{"status 0"})) << "a failed attempt is reported nowhere";
}

// A connection on which the service never answers "hello" fails at the answer deadline, 20 s after
// it opened and not a millisecond before, and reports nothing; the next attempt follows the first
// back-off wait.
TEST(TaskClock, ASilentAttemptFailsAtItsAnswerDeadline) {
  SessionTunables tunables;
  tunables.jitter = [] { return 200u; };
  Rig rig(tunables);
  EXPECT_EQ(rig.log, (V{"status 0", "hello"}));
  rig.log.clear();
  struct Step {
    Nanos advance;
    int attempts;
    V log;
  } steps[] = {
      {20s - 1ms, 1, {}},
      {1ms, 1, {"dropped"}},
      {249ms, 1, {}},
      {1ms, 2, {"hello"}},
  };
  for (const auto& step : steps) {
    rig.clock->advance(step.advance);
    rig.settle();
    EXPECT_EQ(rig.attempts, step.attempts) << step.advance.count();
    EXPECT_EQ(rig.log, step.log) << step.advance.count();
    rig.log.clear();
  }
}

// The live loop's clock on the defaults (pings 5 s after the later of the last item received and
// the last ping, the watchdog 15 s after the last item received), then the back-off's first wait.
TEST(TaskClock, PingsAndTheWatchdogFollowTheTaskClock) {
  SessionTunables tunables;
  tunables.jitter = [] { return 200u; };
  Rig rig(tunables);
  rig.go_live();
  struct Step {
    Nanos advance;
    bool message;  // the service sends something once the clock has moved
    V log;
  } steps[] = {
      {4999ms, false, {}},
      {1ms, false, {"ping"}},
      {1s, true, {"message kept_going"}},
      {4999ms, false, {}},
      {1ms, false, {"ping"}},
      {5s, false, {"ping"}},
      {4999ms, false, {}},
      {1ms, false, {"dropped", "drop nothing from the service for 15 s", "status 2"}},
      {249ms, false, {}},
      {1ms, false, {"hello"}},
  };
  Nanos at{};
  for (const auto& step : steps) {
    at += step.advance;
    rig.clock->advance(step.advance);
    rig.settle();
    if (step.message) {
      rig.deliver(InText{R"({"type":"kept_going"})"});
      rig.settle();
    }
    EXPECT_EQ(rig.log, step.log) << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(at).count() << " ms";
    rig.log.clear();
  }
  EXPECT_EQ(rig.attempts, 2);
}

// A message goes out with a ping of its own. One the service never confirmed goes again on the
// next connection, after the resume; one whose ping was answered does not.
TEST(TaskClock, AnUnconfirmedMessageGoesAgainAfterASilentDrop) {
  for (const bool answered : {false, true}) {
    SessionTunables tunables;
    tunables.jitter = [] { return 200u; };
    Rig rig(tunables);
    rig.go_live();
    (void)rig.commands.send(Send{p::Assist{}});
    rig.settle();
    ASSERT_EQ(rig.log, (V{"assist", "ping"}));
    if (answered) {
      rig.deliver(InPong{std::string(8, '\0')});
      rig.settle();
    }
    rig.clock->advance(15s);
    rig.settle();
    rig.clock->advance(250ms);
    rig.settle();
    ASSERT_EQ(rig.attempts, 2) << ::testing::PrintToString(rig.log) << answered;
    rig.log.clear();
    rig.deliver(InText{R"({"type":"state","role":"source","session_id":"s2","timeline_offset_ms":0})"});
    rig.settle();
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log.front(), "message state");
    const bool resent = std::find(rig.log.begin(), rig.log.end(), "assist") != rig.log.end();
    EXPECT_EQ(resent, !answered) << ::testing::PrintToString(rig.log);
  }
}

// Every batch is sent under the allowance of its bytes from the task clock's now, and a batch the
// connection does not take in it drops the connection with the allowance in the text, also when
// its last write finished only as the deadline passed.
TEST(TaskClock, SendsRunUnderTheirAllowanceFromTheTaskClock) {
  {
    Rig rig;
    rig.go_live();
    rig.log_deadlines = true;
    (void)rig.commands.send(Send{p::Assist{}});  // with its ping, 25 bytes: 5 s of grace and 1 ms
    rig.settle();
    EXPECT_EQ(rig.log, (V{"deadline +5001000000 ns", "assist", "ping"}));
  }
  for (const bool stall : {true, false}) {
    Rig rig;
    rig.go_live();
    rig.stall = stall;
    rig.late = !stall;
    (void)rig.commands.send(Send{p::Assist{}});
    rig.settle();
    const V sent = stall ? V{"not taken"} : V{"assist", "ping"};
    V expected = sent;
    for (const char* line : {"dropped", "drop send: not taken in 5 s", "status 2"}) expected.push_back(line);
    EXPECT_EQ(rig.log, expected) << (stall ? "stalled" : "late");
  }
}

// An io_context destroyed while the task waits for its next attempt takes the task with it: the
// task's state goes, and with it the receiving end of the command queue.
TEST(TaskClock, AContextDestroyedWhileTheTaskWaitsFreesTheTask) {
  auto [command_sender, command_receiver] = make_channel<SessionCommand>();
  auto [event_sender, event_receiver] = make_channel<SessionEvent>();
  {
    net::io_context ioc;
    auto state = std::make_unique<SessionState>(TransportConfig{}, nullptr, std::move(command_receiver),
                                                std::move(event_sender), SessionTunables{},
                                                [](const TransportConfig&, std::uint64_t) -> std::unique_ptr<Muxer> {
                                                  return std::make_unique<SilentMuxer>();
                                                });
    Connector refused = [](const TransportConfig&, const SharedTls&, bool, Instant,
                           Strand) -> net::awaitable<ConnectResult> {
      co_return std::unexpected(std::string("connect: refused"));
    };
    spawn_session_task(std::move(state), ioc.get_executor(),
                       TaskSeams{std::make_shared<ManualTaskClock>(), std::move(refused)});
    ioc.poll();
    ASSERT_TRUE(command_sender.receiver_alive()) << "the task waits for its next attempt";
  }
  EXPECT_FALSE(command_sender.receiver_alive());
}

}  // namespace
}  // namespace vl::client
