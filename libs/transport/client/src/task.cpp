#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "alarm.hpp"
#include "assembly.hpp"
#include "connection.hpp"
#include "core.hpp"
#include "saturate.hpp"
#include "vl/client/session.hpp"

namespace vl::client {

namespace net = boost::asio;
namespace p = vl::protocol;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

Instant now() { return std::chrono::steady_clock::now(); }

std::uint32_t random_jitter() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, 400)(gen);
}

struct Attempt {
  HandshakeOutcome outcome;
  std::shared_ptr<Connection> connection;
};

class Task {
 public:
  Task(SessionState& state, Strand strand)
      : s_(state),
        strand_(std::move(strand)),
        bell_(std::make_shared<net::steady_timer>(strand_)),
        alarm_(std::make_shared<LazyAlarm>(strand_, [weak = std::weak_ptr(bell_)] {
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
    s_.emit(TelemetryEvent{AudioSecondsSent{static_cast<double>(s_.packets_sent) * 0.02}});
    s_.set_status(ConnectionStatus::Finished);
  }

 private:
  // One attempt and, when it goes live, the connection's life; false when the task is to end.
  net::awaitable<bool> one_connection() {
    Attempt attempt = co_await connect_attempt();
    if (std::holds_alternative<HsFailed>(attempt.outcome)) co_return co_await backoff_wait();
    if (std::holds_alternative<HsEnded>(attempt.outcome)) co_return false;
    if (auto* refused = std::get_if<HsRefused>(&attempt.outcome)) {
      s_.emit(TelemetryEvent{SocketDrop{std::move(refused->reason), refused->closed}});
      co_return false;
    }
    auto& live = std::get<HsLive>(attempt.outcome);
    Connection& conn = *attempt.connection;
    s_.go_live(live.state);
    auto muxer = s_.muxers(s_.config, *s_.first_offset_ms);
    std::optional<std::string> old_session_id = std::move(s_.session_id);
    s_.session_id = live.state.session_id;

    OpeningBatch batch = s_.opening_batch(*muxer, old_session_id);
    const std::uint64_t opening_bytes = batch_bytes(batch.frames);
    if (auto failed = co_await send_batch(conn, std::move(batch.frames), s_.config.send_grace)) {
      conn.drop();
      drop_steps(std::move(*failed), false);
      co_return co_await backoff_wait();
    }
    s_.count_sent(batch.audio);
    if (batch.reconnect) s_.emit(TelemetryEvent{*batch.reconnect});
    s_.set_status(ConnectionStatus::Live);
    s_.live_since = now();

    LiveOutcome outcome = co_await live_loop(conn, *muxer, opening_bytes);
    if (auto* dropped = std::get_if<Dropped>(&outcome)) {
      conn.drop();
      drop_steps(std::move(dropped->reason), dropped->restart);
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
    bell_->expires_at(Instant::max());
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

  // The attempt is bounded by the stop deadline too, so the task ends on time while one hangs.
  Instant bounded(Instant deadline) const {
    return s_.stop_deadline ? std::min(deadline, *s_.stop_deadline) : deadline;
  }

  net::awaitable<Attempt> connect_attempt() {
    const Instant connect_deadline = bounded(now() + s_.config.connect_timeout);
    const bool with_headers = !s_.config.headers.empty();
    auto connected = co_await connect(s_.config, s_.tls, with_headers, connect_deadline, strand_);
    if (!connected && with_headers && connected.error().starts_with("upgrade refused") && now() < connect_deadline) {
      connected = co_await connect(s_.config, s_.tls, false, connect_deadline, strand_);
    }
    if (!connected) co_return Attempt{HsFailed{}, nullptr};
    std::shared_ptr<Connection> conn = std::move(*connected);
    conn->on_item = [bell = bell_.get()] { bell->cancel(); };
    conn->start_reading();

    const Instant answer_deadline = bounded(now() + s_.config.answer_timeout);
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

  net::awaitable<LiveOutcome> live_loop(Connection& conn, Muxer& muxer, std::uint64_t opening_bytes) {
    const auto& cfg = s_.config;
    const Instant start = now();
    Instant last_received = start;
    Instant last_ping = start;
    const Instant first_deadline =
        start + cfg.silence_timeout + std::chrono::milliseconds(sat_mul(opening_bytes, 1000) / 16000);
    for (;;) {
      LiveStep step;
      if (!conn.inbox.empty()) {
        Inbound item = std::move(conn.inbox.front());
        conn.inbox.pop_front();
        last_received = now();
        step = s_.on_live_item(std::move(item));
      } else if (auto command = poll_command()) {
        step = s_.on_live_command(std::move(*command), muxer, now());
      } else {
        const Instant t = now();
        if (s_.stop_deadline && t >= *s_.stop_deadline) co_return Finished{};
        const Instant silence_at = std::max(first_deadline, last_received + cfg.silence_timeout);
        if (t >= silence_at) {
          const Nanos quiet = std::chrono::duration_cast<Nanos>(t - last_received);
          co_return Dropped{"nothing from the service for " + std::to_string(whole_seconds(quiet)) + " s", false};
        }
        const Instant ping_at = std::max(last_received, last_ping) + cfg.ping_after;
        if (t < ping_at) {
          Instant next = std::min(silence_at, ping_at);
          if (s_.stop_deadline) next = std::min(next, *s_.stop_deadline);
          co_await sleep_until(next);
          continue;
        }
        last_ping = t;
        step.frames.push_back(s_.next_ping());
      }
      if (step.outcome) co_return std::move(*step.outcome);
      if (auto failed = co_await send_batch(conn, std::move(step.frames), cfg.send_grace)) {
        co_return Dropped{std::move(*failed), false};
      }
      s_.count_sent(step.audio);
    }
  }

  void drop_steps(std::string reason, bool restart) {
    s_.drop_bookkeeping(restart);
    if (s_.live_since && now() - *s_.live_since >= s_.tunables.long_live) attempt_ = 0;
    s_.live_since.reset();
    s_.emit(TelemetryEvent{SocketDrop{std::move(reason), 2}});
    s_.set_status(ConnectionStatus::Reconnecting);
  }

  // False when the task is to end instead of trying again.
  net::awaitable<bool> backoff_wait() {
    const std::uint32_t jitter = s_.tunables.jitter ? s_.tunables.jitter() : random_jitter();
    const Instant until = now() + backoff_delay(attempt_, s_.config.backoff_base, s_.config.backoff_max, jitter);
    if (attempt_ != std::numeric_limits<std::uint32_t>::max()) ++attempt_;
    for (;;) {
      if (s_.stop_deadline && now() >= *s_.stop_deadline) co_return false;
      if (auto command = poll_command()) {
        if (s_.on_wait_command(std::move(*command), now()) == WaitStep::End) co_return false;
        continue;
      }
      if (now() >= until) co_return true;
      co_await sleep_until(bounded(until));
    }
  }

  SessionState& s_;
  Strand strand_;
  std::shared_ptr<net::steady_timer> bell_;
  std::shared_ptr<LazyAlarm> alarm_;
  std::uint32_t attempt_ = 0;
};

net::awaitable<void> run_session(std::unique_ptr<SessionState> state, Strand strand) {
  {
    Task task(*state, strand);
    co_await task.run();
  }
  state.reset();  // closes both queue ends
}

}  // namespace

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
  auto strand = net::make_strand(executor);
  net::co_spawn(strand, run_session(std::move(client.state_), strand), net::detached);
}

}  // namespace vl::client
