#include "task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <vector>

#include "assembly.hpp"
#include "vl/client/session.hpp"

namespace vl::client {

namespace net = boost::asio;
namespace p = vl::protocol;

namespace {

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

class Doorbell;

// The doorbells of the tasks on one execution context. When the context shuts down with a task
// still waiting, its parked resumption is destroyed here, as the context destroys the operations it
// holds, and with it the task's frames.
class Doorbells final : public net::execution_context::service {
 public:
  static inline net::execution_context::id id;
  explicit Doorbells(net::execution_context& context) : service(context) {}

  void add(Doorbell* bell) {
    std::lock_guard lock(mu_);
    bells_.push_back(bell);
  }
  void remove(Doorbell* bell) {
    std::lock_guard lock(mu_);
    std::erase(bells_, bell);
  }

 private:
  void shutdown() override;

  std::mutex mu_;
  std::vector<Doorbell*> bells_;
};

// Where the task waits to be woken. It parks its own resumption here, and whatever wakes it (a
// command sent from any thread, an item the reader queued, the alarm) resumes it from the strand
// at once: no timer to cancel, no second trip through the strand. Everything but the constructor's
// registration runs on the strand. A ring that finds the task busy does nothing; the task looks at
// everything again before it parks.
class Doorbell {
 public:
  using Resume = net::async_result<std::decay_t<decltype(net::use_awaitable)>, void()>::handler_type;

  explicit Doorbell(const Strand& strand)
      : strand_(strand),
        work_(net::prefer(strand, net::execution::outstanding_work.tracked)),
        bells_(net::use_service<Doorbells>(net::query(strand, net::execution::context))) {
    bells_.add(this);
  }
  ~Doorbell() { bells_.remove(this); }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Ends at the next ring.
  net::awaitable<void> wait() {
    return net::async_initiate<const net::use_awaitable_t<>&, void()>(
        [this](Resume resume) { parked_.emplace(std::move(resume)); }, net::use_awaitable);
  }

  // From a handler of the strand that is not one of its coroutines: the task resumes inside this call.
  void ring() {
    if (auto resume = take()) std::move(*resume)();
  }
  // From a coroutine of the strand (the reader): the task resumes once that coroutine has yielded.
  void ring_later() {
    if (auto resume = take()) net::post(strand_, std::move(*resume));
  }

  // The parked resumption, for the context's shutdown.
  std::optional<Resume> take() { return std::exchange(parked_, std::nullopt); }

 private:
  Strand strand_;
  net::any_io_executor work_;  // the context's run() does not return while the task lives
  Doorbells& bells_;
  std::optional<Resume> parked_;
};

void Doorbells::shutdown() {
  std::vector<Doorbell::Resume> parked;
  {
    std::lock_guard lock(mu_);
    for (Doorbell* bell : bells_) {
      if (auto resume = bell->take()) parked.push_back(std::move(*resume));
    }
  }
  parked.clear();  // destroys the waiting tasks' frames, which remove their doorbells
}

// The Asio side of the session: it waits, moves bytes and reads the clock; SessionState decides.
class Task {
 public:
  Task(SessionState& state, Strand strand, TaskSeams seams)
      : s_(state),
        strand_(std::move(strand)),
        clock_(std::move(seams.clock)),
        connect_(std::move(seams.connector)),
        bell_(std::make_shared<Doorbell>(strand_)),
        alarm_(clock_->alarm(strand_, [weak = std::weak_ptr(bell_)] {
          if (auto bell = weak.lock()) bell->ring();
        })) {
    // A command sent from any thread rings the bell through the strand.
    s_.commands.set_notify([strand = strand_, weak = std::weak_ptr(bell_)] {
      net::post(strand, [weak] {
        if (auto bell = weak.lock()) bell->ring();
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
  // callers look at everything again.
  net::awaitable<void> sleep_until(Instant until) {
    alarm_->set(until);
    return bell_->wait();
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
    conn->on_item = [bell = bell_.get()] { bell->ring_later(); };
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
  std::shared_ptr<Doorbell> bell_;
  std::shared_ptr<Alarm> alarm_;
};

net::awaitable<void> run_session(std::unique_ptr<SessionState> state, Strand strand, TaskSeams seams) {
  {
    Task task(*state, strand, std::move(seams));
    co_await task.run();
  }
  state.reset();  // closes both queue ends
}

// Over an io_context's own executor the strand is that executor's, which the type-erased executor
// holds in place: the handler work of every operation then copies it without allocating.
Strand task_strand(const net::any_io_executor& executor) {
  if (const auto* io = executor.target<net::io_context::executor_type>()) return net::make_strand(*io);
  return net::make_strand(executor);
}

}  // namespace

std::shared_ptr<TaskClock> steady_task_clock() { return std::make_shared<SteadyTaskClock>(); }

void spawn_session_task(std::unique_ptr<SessionState> state, net::any_io_executor executor, TaskSeams seams) {
  const Strand strand = task_strand(executor);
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
