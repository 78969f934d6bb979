#include "task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "assembly.hpp"
#include "vl/client/session.hpp"

namespace vl::client {

namespace net = boost::asio;
namespace p = vl::protocol;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

class SteadyTaskClock final : public TaskClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::shared_ptr<Alarm> alarm(Strand strand, std::function<void()> on_due) override {
    return std::make_shared<LazyAlarm>(strand, std::move(on_due));
  }
};

struct Attempt {
  HandshakeOutcome outcome;
  std::shared_ptr<Connection> connection;
};

// The Asio side of the session: it waits, moves bytes and reads the clock; SessionState decides.
class Task {
 public:
  Task(SessionState& state, Strand strand, TaskSeams seams)
      : s_(state),
        strand_(std::move(strand)),
        clock_(std::move(seams.clock)),
        connect_(std::move(seams.connector)),
        bell_(std::make_shared<net::steady_timer>(strand_)),
        alarm_(clock_->alarm(strand_, [weak = std::weak_ptr(bell_)] {
          if (auto bell = weak.lock()) bell->cancel();
        })) {
    // A command sent from any thread rings the bell through the strand; the task re-checks the
    // queue before every wait, so a ring that finds it busy is not needed.
    s_.commands.set_notify([strand = strand_, weak = std::weak_ptr(bell_)] {
      net::post(strand, [weak] {
        if (auto bell = weak.lock()) bell->cancel();
      });
    });
  }
  ~Task() { s_.commands.set_notify(nullptr); }

  net::awaitable<void> run() {
    s_.set_status(ConnectionStatus::Connecting);
    for (;;) {
      const bool again = co_await one_connection();
      if (!again) break;
    }
    s_.finish();
  }

 private:
  Instant now() const { return clock_->now(); }

  // One attempt and, when it goes live, the connection's life; false when the task is to end.
  net::awaitable<bool> one_connection() {
    Attempt attempt = co_await connect_attempt();
    if (std::holds_alternative<HsFailed>(attempt.outcome)) co_return co_await backoff_wait();
    if (std::holds_alternative<HsEnded>(attempt.outcome)) co_return false;
    if (auto* refused = std::get_if<HsRefused>(&attempt.outcome)) {
      s_.emit(TelemetryEvent{SocketDrop{std::move(refused->reason), refused->closed}});
      co_return false;
    }
    Connection& conn = *attempt.connection;
    const std::optional<std::string> old_session_id = s_.go_live(std::get<HsLive>(attempt.outcome).state);
    auto muxer = s_.new_muxer();

    OpeningBatch batch = s_.opening_batch(*muxer, old_session_id);
    if (auto failed = co_await send_batch(conn, std::move(batch.frames), s_.config.send_grace, now())) {
      conn.drop();
      s_.on_dropped(std::move(*failed), false, now());
      co_return co_await backoff_wait();
    }
    s_.on_live(batch, now());

    LiveOutcome outcome = co_await live_loop(conn, *muxer);
    if (auto* dropped = std::get_if<Dropped>(&outcome)) {
      conn.drop();
      s_.on_dropped(std::move(dropped->reason), dropped->restart, now());
      co_return co_await backoff_wait();
    }
    if (auto* refused = std::get_if<Refused>(&outcome)) {
      conn.drop();
      s_.emit(TelemetryEvent{SocketDrop{std::move(refused->reason), 0}});
      co_return false;
    }
    co_await conn.close(s_.config.send_grace);
    co_return false;
  }

  // Waits until woken (a received item, a command) or until `until`; it may wake earlier, and the
  // callers look at everything again. The bell itself never expires: it rings by being cancelled.
  net::awaitable<void> sleep_until(Instant until) {
    alarm_->set(until);
    bell_->expires_at(std::chrono::steady_clock::time_point::max());
    co_await bell_->async_wait(use_tuple);
  }

  // Some(command), Some(none) for the end of the queue, none when nothing is waiting.
  std::optional<std::optional<SessionCommand>> poll_command() {
    if (!s_.commands_open) return std::nullopt;
    if (auto c = s_.commands.try_recv()) return std::optional<SessionCommand>(std::move(*c));
    if (!s_.commands.closed()) return std::nullopt;
    if (auto c = s_.commands.try_recv()) return std::optional<SessionCommand>(std::move(*c));
    return std::optional<SessionCommand>();
  }

  net::awaitable<Attempt> connect_attempt() {
    const Instant connect_deadline = s_.bounded(now() + s_.config.connect_timeout);
    const bool with_headers = !s_.config.headers.empty();
    auto connected = co_await connect_(s_.config, s_.tls, with_headers, connect_deadline, strand_);
    if (!connected && with_headers && connected.error().starts_with("upgrade refused") && now() < connect_deadline) {
      connected = co_await connect_(s_.config, s_.tls, false, connect_deadline, strand_);
    }
    if (!connected) co_return Attempt{HsFailed{}, nullptr};
    std::shared_ptr<Connection> conn = std::move(*connected);
    conn->on_item = [bell = bell_.get()] { bell->cancel(); };
    conn->start_reading();

    const Instant answer_deadline = s_.bounded(now() + s_.config.answer_timeout);
    conn->set_deadline(answer_deadline);
    const Frame hello{Frame::Kind::Text,
                      p::serialize_client_message(p::Hello{s_.config.lecture_id, s_.config.token})};
    const auto failed = co_await conn->write(hello);
    conn->set_deadline(std::nullopt);
    if (failed) {
      conn->drop();
      co_return Attempt{HsFailed{}, nullptr};
    }
    for (;;) {
      while (!conn->inbox.empty()) {
        Inbound item = std::move(conn->inbox.front());
        conn->inbox.pop_front();
        if (auto outcome = s_.on_handshake_item(std::move(item))) {
          if (!std::holds_alternative<HsLive>(*outcome)) {
            conn->drop();
            conn.reset();
          }
          co_return Attempt{std::move(*outcome), std::move(conn)};
        }
      }
      if (now() >= answer_deadline) {
        conn->drop();
        co_return Attempt{HsFailed{}, nullptr};
      }
      co_await sleep_until(answer_deadline);
    }
  }

  // One thing per iteration, looked at in a fixed order: what the service sent, then a command,
  // then the deadlines. An answer that is already waiting is never lost to the silence watchdog,
  // and it moves the ping deadline before a ping goes out.
  net::awaitable<LiveOutcome> live_loop(Connection& conn, Muxer& muxer) {
    for (;;) {
      LiveStep step;
      if (!conn.inbox.empty()) {
        Inbound item = std::move(conn.inbox.front());
        conn.inbox.pop_front();
        step = s_.on_live_item(std::move(item), now());
      } else if (auto command = poll_command()) {
        step = s_.on_live_command(std::move(*command), muxer, now());
      } else {
        LiveDue due = s_.next_deadline(now());
        if (due.outcome) co_return std::move(*due.outcome);
        if (!due.ping) {
          co_await sleep_until(due.wake);
          continue;
        }
        step.frames.push_back(std::move(*due.ping));
      }
      if (step.outcome) co_return std::move(*step.outcome);
      if (auto failed = co_await send_batch(conn, std::move(step.frames), s_.config.send_grace, now())) {
        co_return Dropped{std::move(*failed), false};
      }
      s_.count_sent(step.audio);
    }
  }

  // False when the task is to end instead of trying again.
  net::awaitable<bool> backoff_wait() {
    const Instant until = s_.next_attempt_at(now());
    for (;;) {
      if (s_.stop_passed(now())) co_return false;
      if (auto command = poll_command()) {
        if (s_.on_wait_command(std::move(*command), now()) == WaitStep::End) co_return false;
        continue;
      }
      if (now() >= until) co_return true;
      co_await sleep_until(s_.bounded(until));
    }
  }

  SessionState& s_;
  Strand strand_;
  std::shared_ptr<TaskClock> clock_;
  Connector connect_;
  std::shared_ptr<net::steady_timer> bell_;
  std::shared_ptr<Alarm> alarm_;
};

net::awaitable<void> run_session(std::unique_ptr<SessionState> state, Strand strand, TaskSeams seams) {
  {
    Task task(*state, strand, std::move(seams));
    co_await task.run();
  }
  state.reset();  // closes both queue ends
}

}  // namespace

std::shared_ptr<TaskClock> steady_task_clock() { return std::make_shared<SteadyTaskClock>(); }

void spawn_session_task(std::unique_ptr<SessionState> state, net::any_io_executor executor, TaskSeams seams) {
  auto strand = net::make_strand(executor);
  net::co_spawn(strand, run_session(std::move(state), strand, std::move(seams)), net::detached);
}

std::expected<NewSession, std::string> assemble_session(TransportConfig config, SharedTls tls, SessionTunables tunables,
                                                        MuxerFactory muxers) {
  auto [command_sender, command_receiver] = make_channel<SessionCommand>();
  auto [event_sender, event_receiver] = make_channel<SessionEvent>();
  auto state = std::make_unique<SessionState>(std::move(config), std::move(tls), std::move(command_receiver),
                                              std::move(event_sender), std::move(tunables), std::move(muxers));
  return NewSession{SessionClient(std::move(state)),
                    SessionHandle{std::move(command_sender), std::move(event_receiver)}};
}

SessionClient::SessionClient(std::unique_ptr<SessionState> state) : state_(std::move(state)) {}
SessionClient::SessionClient(SessionClient&&) noexcept = default;
SessionClient& SessionClient::operator=(SessionClient&&) noexcept = default;
SessionClient::~SessionClient() = default;

std::expected<NewSession, std::string> new_session_client(TransportConfig config) {
  auto tls = session_tls_config();
  if (!tls) return std::unexpected(std::move(tls.error()));
  return assemble_session(std::move(config), std::move(*tls), SessionTunables{}, ogg_muxer_factory());
}

void session_task(SessionClient client, net::any_io_executor executor) {
  spawn_session_task(std::move(client.state_), std::move(executor), TaskSeams{steady_task_clock(), &connect});
}

}  // namespace vl::client
