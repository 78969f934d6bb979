#include "vl/capture/supervisor.hpp"

#include <algorithm>
#include <memory>

#include "vl/capture/stream.hpp"
#include "vl/support/oneshot.hpp"
#include "vl/support/thread.hpp"

namespace vl::capture {
namespace {

using std::chrono::seconds;

constexpr int kFirstBackoffSeconds = 5;
constexpr int kBackoffDoublingLimit = 15;  // 15 * 2 = 30 s, the longest silent wait

// One supervisor's loop. Each state is a method that returns false once the supervisor must end.
class Supervisor {
 public:
  Supervisor(SupervisorPort& port, CaptureSource source) : port_(port), source_(source) {}

  void run() {
    auto first = port_.open();
    if (!first) {
      port_.ready(std::unexpected(std::move(first.error())));
      return;
    }
    port_.ready({});
    port_.deliver(Started{source_, std::move(*first)});
    while (idle() && reopen()) {
    }
    port_.drop_stream();
    port_.deliver(Stopped{source_});
  }

 private:
  // Waits for a Reopen; false on anything else.
  bool idle() { return port_.wait(std::nullopt) == Wake::Reopen; }

  // Runs re-open attempts until one succeeds (true) or the supervisor must end (false).
  bool reopen() {
    while (true) {
      if (!drain()) return false;
      port_.drop_stream();
      if (attempt()) return true;
      if (armed_) {
        if (quick_schedule()) return true;
        if (stop_seen_) return false;
        port_.deliver(Failed{source_, "capture stopped, could not reopen: " + last_error_.text()});
        port_.deliver(Stopped{source_});
        backoff_seconds_ = kFirstBackoffSeconds;
        armed_ = false;
      } else {
        backoff_seconds_ = std::min(backoff_seconds_, kBackoffDoublingLimit) * 2;
      }
      const Wake w = port_.wait(port_.now() + seconds(backoff_seconds_));
      if (w == Wake::Stop || w == Wake::Closed) return false;
    }
  }

  // Takes every queued message; false when one of them is Stop. Queued Reopens collapse into
  // the one attempt that follows.
  bool drain() {
    while (true) {
      switch (port_.poll()) {
        case Wake::Stop:
          return false;
        case Wake::Reopen:
          continue;
        default:
          return true;
      }
    }
  }

  bool attempt() {
    auto opened = port_.open();
    if (!opened) {
      last_error_ = std::move(opened.error());
      return false;
    }
    port_.deliver(Reopened{source_, std::move(*opened)});
    armed_ = true;
    return true;
  }

  // The five timed attempts after a failed first one; true when one succeeds. Sets stop_seen_
  // when a Stop or a closed channel ends it.
  bool quick_schedule() {
    for (auto wait : kQuickSchedule) {
      const Instant deadline = port_.now() + wait;
      while (true) {
        const Wake w = port_.wait(deadline);
        if (w == Wake::Stop || w == Wake::Closed) {
          stop_seen_ = true;
          return false;
        }
        if (w == Wake::Timeout) break;
      }
      if (attempt()) return true;
    }
    return false;
  }

  SupervisorPort& port_;
  CaptureSource source_;
  bool armed_ = true;
  bool stop_seen_ = false;
  int backoff_seconds_ = 0;
  CaptureError last_error_{};
};

Wake to_wake(CaptureControl control) { return control == CaptureControl::Reopen ? Wake::Reopen : Wake::Stop; }

// The supervisor thread's port: the control channel, the clock, open_stream and the sink.
class ThreadPort final : public SupervisorPort {
 public:
  ThreadPort(Receiver<CaptureControl> control, Sender<CaptureControl> stream_control,
             ReplySender<std::expected<void, CaptureError>> ready, DeviceResolver resolver, CaptureEventSink sink,
             CaptureSource source, const Clock& clock)
      : control_(std::move(control)),
        stream_control_(std::move(stream_control)),
        ready_(std::move(ready)),
        resolver_(std::move(resolver)),
        sink_(std::move(sink)),
        source_(source),
        clock_(clock) {}

  Instant now() const override { return clock_.now(); }

  std::expected<std::string, CaptureError> open() override {
    auto opened = open_stream(resolver_, source_, sink_, stream_control_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    current_ = std::move(opened->stream);
    return std::move(opened->device);
  }

  void drop_stream() override { current_.reset(); }

  Wake wait(std::optional<Instant> deadline) override {
    auto message = deadline ? control_.recv_until(*deadline, clock_) : control_.recv();
    if (message) return to_wake(*message);
    return control_.closed() ? Wake::Closed : Wake::Timeout;
  }

  Wake poll() override {
    if (auto message = control_.try_recv()) return to_wake(*message);
    return control_.closed() ? Wake::Closed : Wake::Empty;
  }

  void ready(std::expected<void, CaptureError> result) override { ready_.send(std::move(result)); }
  void deliver(CaptureEvent event) override { sink_(std::move(event)); }

 private:
  Receiver<CaptureControl> control_;
  Sender<CaptureControl> stream_control_;
  ReplySender<std::expected<void, CaptureError>> ready_;
  DeviceResolver resolver_;
  CaptureEventSink sink_;
  CaptureSource source_;
  const Clock& clock_;
  std::unique_ptr<Stream> current_;
};

}  // namespace

void supervise(SupervisorPort& port, CaptureSource source) { Supervisor(port, source).run(); }

std::expected<CaptureHandle, CaptureError> start_capture(CaptureSource source, DeviceResolver resolver,
                                                         CaptureEventSink sink, const SupervisorOptions& options) {
  auto [control_tx, control_rx] = make_channel<CaptureControl>();
  auto [ready_tx, ready_rx] = make_reply<std::expected<void, CaptureError>>();
  const Clock& clock = options.clock ? *options.clock : steady_clock();

  // std::function needs a copyable body; the port's parts are move-only, so they travel shared.
  auto port = std::make_shared<ThreadPort>(std::move(control_rx), control_tx, std::move(ready_tx),
                                           std::move(resolver), std::move(sink), source, clock);
  std::string name = "vl-capture-" + std::string(source_text(source));
  auto body = [port, source]() mutable {
    supervise(*port, source);
    port.reset();  // releases the resolver, the sink and the channels on the thread itself
  };
  auto spawned = options.spawn ? std::expected<Thread, std::string>(options.spawn(std::move(name), std::move(body)))
                               : spawn_named(std::move(name), kSupervisorStackSize, std::move(body));
  if (!spawned) return std::unexpected(CaptureError::io(std::move(spawned.error())));
  port.reset();

  auto answer = ready_rx.wait();
  if (!answer) {
    // The thread ended before it answered; it has ended, so joining does not wait.
    spawned->join();
    return std::unexpected(CaptureError::backend("capture thread ended"));
  }
  if (!*answer) {
    spawned->join();
    return std::unexpected(std::move(answer->error()));
  }
  return CaptureHandle(std::move(control_tx), std::move(*spawned));
}

std::expected<CaptureHandle, CaptureError> start_mic_capture(DeviceLayer& layer, DeviceChoice choice,
                                                             CaptureEventSink sink,
                                                             const SupervisorOptions& options) {
  return start_capture(
      CaptureSource::Mic, [&layer, choice = std::move(choice)] { return resolve_input_device(layer, choice); },
      std::move(sink), options);
}

std::expected<CaptureHandle, CaptureError> start_system_capture(DeviceLayer& layer, CaptureEventSink sink,
                                                                const SupervisorOptions& options) {
  return start_capture(
      CaptureSource::System, [&layer] { return default_output_device(layer); }, std::move(sink), options);
}

}  // namespace vl::capture
