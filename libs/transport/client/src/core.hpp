#pragma once
// The session task's decisions, apart from any socket and any clock: what each received item,
// command and deadline leads to, the opening batch of a connection, the bookkeeping of a drop and
// the back-off. Every verb that depends on time takes the time. The Asio layer (task.cpp) only
// waits and moves bytes; everything it decides comes from here.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vl/client/resend.hpp"
#include "vl/client/session.hpp"
#include "vl/client/timing.hpp"
#include "vl/support/clock.hpp"

namespace vl::client {

// One WebSocket message to send.
struct Frame {
  enum class Kind : std::uint8_t { Text, Binary, Ping };
  Kind kind = Kind::Text;
  std::string payload;
  bool operator==(const Frame&) const = default;
};
std::uint64_t batch_bytes(std::span<const Frame> frames);

// The Ogg Opus stream of one connection, as the session task drives it.
class Muxer {
 public:
  virtual ~Muxer() = default;
  virtual void push_item(const EncodedItem& item, std::vector<Frame>& out) = 0;
  virtual void push_packets(std::uint64_t start_ms, std::span<const std::vector<std::uint8_t>> packets,
                            std::vector<Frame>& out) = 0;
  virtual void mark_speech(bool start, std::uint64_t at_ms, std::vector<Frame>& out) = 0;
  virtual void track_speaking(const EncodedItem& item) = 0;
  virtual void set_speaking(bool speaking) = 0;
  // Packets written into data pages since the last call; resets the count.
  virtual std::uint64_t take_packet_count() = 0;
};
using MuxerFactory = std::function<std::unique_ptr<Muxer>(const TransportConfig&, std::uint64_t offset_ms)>;
MuxerFactory ogg_muxer_factory();

// ---- What the reading half delivers ----
struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
};
struct InText {
  std::string text;
};
struct InBinary {
  std::size_t size = 0;
};
struct InPing {};
struct InPong {
  std::string payload;
};
struct InClose {
  std::optional<CloseFrame> frame;  // none: a close frame without payload
};
struct InEnd {
  std::optional<std::string> error;  // none: the connection ended without a close
};
using Inbound = std::variant<InText, InBinary, InPing, InPong, InClose, InEnd>;

// "closed by server", or "closed by server (code): reason".
std::string close_text(const std::optional<CloseFrame>& frame);

// ---- Outcomes ----
struct HsLive {
  protocol::State state;
};
struct HsEnded {};
struct HsRefused {
  std::string reason;
  std::uint8_t closed = 0;
};
struct HsFailed {};
using HandshakeOutcome = std::variant<HsLive, HsEnded, HsRefused, HsFailed>;

struct Dropped {
  std::string reason;
  bool restart = false;  // the service closed with 1012
};
struct Ended {};
struct Refused {
  std::string reason;
};
struct Finished {};
using LiveOutcome = std::variant<Dropped, Ended, Refused, Finished>;

// Audio packets a batch carries for the first time; counted once the batch has gone out.
struct NewAudio {
  std::uint64_t packets = 0;
  std::uint64_t frontier_ms = 0;  // end of the newest packet in the batch
};

struct LiveStep {
  std::vector<Frame> frames;
  NewAudio audio;
  std::optional<LiveOutcome> outcome;
};

struct OpeningBatch {
  std::vector<Frame> frames;
  NewAudio audio;
  std::optional<Reconnect> reconnect;  // sent once the batch is out
  std::uint64_t bytes = 0;             // payload bytes of `frames`: they set the first silence deadline
};

// What the clock asks of a live connection now: an outcome (the stop deadline or the silence
// deadline passed), a ping (its deadline passed), or neither until `wake`.
struct LiveDue {
  std::optional<LiveOutcome> outcome;
  std::optional<Frame> ping;
  Instant wake{};
};

enum class WaitStep : std::uint8_t { Continue, End };

// The session task's state: the SessionClient fields, and the decisions that move them.
class SessionState {
 public:
  SessionState(TransportConfig config, SharedTls tls, Receiver<SessionCommand> commands, Sender<SessionEvent> events,
               SessionTunables tunables, MuxerFactory muxers);

  // ---- Fields (named as the session's documents name them) ----
  std::optional<std::uint64_t> first_offset_ms;
  TransportConfig config;
  ResendBuffer resend;
  std::deque<ClientMessage> outbox;
  std::deque<std::pair<std::uint64_t, ClientMessage>> unconfirmed;
  std::uint64_t ping_seq = 0;
  std::optional<std::string> session_id;
  std::optional<Instant> stop_deadline;
  std::optional<Instant> live_since;
  ReplayWatch replay_watch;
  Receiver<SessionCommand> commands;
  Sender<SessionEvent> events;
  SharedTls tls;
  std::uint64_t acked_ms = 0;
  std::uint64_t packets_sent = 0;
  protocol::SessionRole role = protocol::SessionRole::source;
  bool audio_sent = false;
  bool stop_requested = false;
  bool commands_open = true;
  std::optional<ConnectionStatus> status;
  SessionTunables tunables;
  MuxerFactory muxers;
  std::uint64_t counted_to_ms = 0;  // audio up to here has been counted in packets_sent

  void emit(SessionEvent event) { (void)events.send(std::move(event)); }
  void set_status(ConnectionStatus s);

  std::optional<Frame> frame_text(const ClientMessage& message) const;
  Frame next_ping();

  // Handshake: one received item; none while reading goes on.
  std::optional<HandshakeOutcome> on_handshake_item(Inbound item);
  // Live start: role, offset and acknowledged point from the connection's "state", whose session
  // id is stored; returns the one it replaces, for the opening batch's "resume".
  std::optional<std::string> go_live(const protocol::State& state);
  // The connection's own Ogg stream, on the session's timeline.
  std::unique_ptr<Muxer> new_muxer() const { return muxers(config, first_offset_ms.value_or(0)); }
  OpeningBatch opening_batch(Muxer& muxer, const std::optional<std::string>& old_session_id);
  // A batch carrying this audio has gone out.
  void count_sent(const NewAudio& audio);

  // The opening batch has gone out at `now`: its audio is counted, a resume's Reconnect is sent,
  // the status becomes Live, and the live connection's deadlines start.
  void on_live(const OpeningBatch& batch, Instant now);
  // The deadlines of the live connection at `now`; a ping returned counts as sent.
  LiveDue next_deadline(Instant now);
  // Anything at all from the reading half, received at `now`.
  LiveStep on_live_item(Inbound item, Instant now);
  // `command` none: the queue reported its end.
  LiveStep on_live_command(std::optional<SessionCommand> command, Muxer& muxer, Instant now);

  // A live connection (or its opening batch) dropped at `now`: the bookkeeping, the back-off's
  // reset after a long live period, SocketDrop and Reconnecting.
  void on_dropped(std::string reason, bool restart, Instant now);
  void drop_bookkeeping(bool restart);
  // The end of the wait before the next attempt, which counts as made.
  Instant next_attempt_at(Instant now);
  WaitStep on_wait_command(std::optional<SessionCommand> command, Instant now);
  bool stop_passed(Instant now) const { return stop_deadline && now >= *stop_deadline; }
  // `deadline`, or the stop deadline when that comes first: the task ends on time while it waits.
  Instant bounded(Instant deadline) const {
    return stop_deadline && *stop_deadline < deadline ? *stop_deadline : deadline;
  }
  // AudioSecondsSent and Finished.
  void finish();

 private:
  void on_ack(std::uint64_t at_ms);
  void confirm_oldest(std::size_t kind_index);
  void remember(std::uint64_t seq, const ClientMessage& message);
  void end_of_audio(Instant now);

  // The live connection's own instants; they do not outlast it.
  Instant last_received_{};
  Instant last_ping_{};
  Instant first_deadline_{};
  std::uint32_t attempt_ = 0;  // connection attempts since the last long live period
};

}  // namespace vl::client
