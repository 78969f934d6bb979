/*
 * Connects a recording to a real session client. live_session builds the client, starts its task
 * on the executor and splits its handle into three ends: two senders into the same command
 * channel, one for the page commands and one for the pipeline, and the event receiver. Events wait
 * in that receiver until forward is called with a Forwarder; a ForwardLoop then drains them on a
 * strand and deliver hands each to the matching Forwarder method.
 */
#include "vl/recorder/live_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "vl/client/session.hpp"

namespace vl::recorder {
namespace {

namespace net = boost::asio;
using client::SessionCommand;
using client::SessionEvent;

// The pipeline's end of the command channel: each call wraps its argument in a session command and
// returns what the send reports.
class CommandOutput final : public PipelineOutput {
 public:
  explicit CommandOutput(Sender<SessionCommand> commands) : commands_(std::move(commands)) {}
  bool send_item(encode::EncodedItem item) override {
    return client::send_session_command(commands_, client::Encoded{std::move(item)});
  }
  bool send_self_speech(const SelfSpeechSpan& span) override {
    return client::send_session_command(commands_, client::Send{protocol::SelfSpeech{span.from_ms, span.to_ms}});
  }
  bool send_end_of_audio() override { return client::send_session_command(commands_, client::EndOfAudio{}); }

 private:
  Sender<SessionCommand> commands_;
};

void deliver(Forwarder& forwarder, SessionEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, client::Message>) {
          forwarder.on_message(e.message);
        } else if constexpr (std::is_same_v<E, client::Status>) {
          // The number is passed on unchanged, so the client's status values must agree with
          // kConnecting to kFinished.
          forwarder.on_status(static_cast<std::uint8_t>(e.status));
        } else if constexpr (std::is_same_v<E, client::TelemetryEvent>) {
          std::visit(
              [&](auto& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, client::Reconnect>) {
                  forwarder.on_reconnect(t.replayed_ms, t.lost_ms);
                } else if constexpr (std::is_same_v<T, client::AudioSecondsSent>) {
                  forwarder.on_audio_seconds(t.seconds);
                } else {
                  forwarder.on_socket_drop(t.reason, t.closed);
                }
              },
              e.telemetry);
        } else {
          // Takes every event not named above, so a new kind of event needs its own branch unless
          // it also carries a text and an error.
          forwarder.on_invalid(e.text, e.error);
        }
      },
      event);
}

// Drains the event channel on a strand whenever something arrives. The channel's notify hook keeps
// the loop alive until the channel has closed and every event has been handled; then the hook is
// removed and the forwarder (with an end action never run) is released.
class ForwardLoop : public std::enable_shared_from_this<ForwardLoop> {
 public:
  ForwardLoop(net::any_io_executor executor, Receiver<SessionEvent> events, Forwarder forwarder)
      : strand_(net::make_strand(executor)), events_(std::move(events)), forwarder_(std::move(forwarder)) {}

  void start() {
    auto self = shared_from_this();
    // The hook owns the loop and the loop owns the channel's receiver; this cycle keeps both alive
    // until drain removes the hook.
    events_.set_notify([self] { self->schedule(); });
    // Events may have arrived before the hook was set, so one drain is queued without waiting for
    // a notification.
    schedule();
  }

 private:
  void schedule() {
    // Posted rather than drained in the hook itself: the strand runs one drain at a time, so the
    // Forwarder needs no lock of its own and events keep their order.
    net::post(strand_, [self = shared_from_this()] { self->drain(); });
  }
  void drain() {
    // Drains still queued when the loop finished end here.
    if (!forwarder_) return;
    while (auto event = events_.try_recv()) deliver(*forwarder_, std::move(*event));
    // An event may arrive after the loop above found the channel empty and before it closed. Once
    // closed is seen, a second pass picks up such late events.
    if (!events_.closed()) return;
    while (auto event = events_.try_recv()) deliver(*forwarder_, std::move(*event));
    events_.set_notify(nullptr);
    forwarder_.reset();
  }

  net::strand<net::any_io_executor> strand_;
  Receiver<SessionEvent> events_;
  std::optional<Forwarder> forwarder_;
};

}  // namespace

OpenSession live_session(net::any_io_executor executor) {
  return [executor](client::TransportConfig config) -> std::expected<SessionEnds, std::string> {
    auto made = client::new_session_client(std::move(config));
    if (!made) return std::unexpected(made.error());
    client::session_task(std::move(made->client), executor);
    // A copy for the page commands, made before the original sender is moved into the pipeline's
    // output below.
    Sender<SessionCommand> commands = made->handle.command_sender;
    SessionEnds ends;
    ends.send = [commands](protocol::ClientMessage message) {
      return client::send_session_command(commands, client::Send{std::move(message)});
    };
    ends.output = std::make_unique<CommandOutput>(std::move(made->handle.command_sender));
    // The receiver moves into this closure and out again at the call, so forwarding can be started
    // only once.
    ends.forward = [executor, events = std::move(made->handle.event_receiver)](Forwarder forwarder) mutable {
      std::make_shared<ForwardLoop>(executor, std::move(events), std::move(forwarder))->start();
    };
    return ends;
  };
}

}  // namespace vl::recorder
