/*
 * Holds the session's decisions apart from its socket: the methods change state, emit events and
 * return frames, outcomes or times for the caller to act on. An accepted handshake leads through
 * go_live, opening_batch and on_live into the live methods; a drop leads through on_dropped and
 * next_attempt_at into waiting, until the next opening batch replays what is still owed. Audio is
 * owed from acked_ms onward and comes from resend, while messages sit in unconfirmed until
 * answered and in outbox while there is no connection. Times are kept on the client's own
 * timeline, and first_offset_ms converts them to and from the service's.
 */
#include "core.hpp"

#include <algorithm>
#include <limits>
#include <random>

#include "bridge.hpp"
#include "saturate.hpp"

namespace vl::client {

namespace p = vl::protocol;

// The position of T among the ClientMessage alternatives, worked out at compile time so that
// confirm_oldest can compare it with a stored message's index().
template <class T>
constexpr std::size_t client_kind = [] {
  constexpr auto tag = [] {
    ClientMessage m = T{};
    return m.index();
  };
  return tag();
}();

std::uint64_t batch_bytes(std::span<const Frame> frames) {
  std::uint64_t n = 0;
  for (const auto& f : frames) n = sat_add(n, f.payload.size());
  return n;
}

std::string close_text(const std::optional<CloseFrame>& frame) {
  if (!frame) return "closed by server";
  return "closed by server (" + std::to_string(frame->code) + "): " + frame->reason;
}

// The retention is read from the member config because cfg has already been moved from, so config
// must be declared before resend.
SessionState::SessionState(TransportConfig cfg, SharedTls tls_config, Receiver<SessionCommand> command_receiver,
                           Sender<SessionEvent> event_sender, SessionTunables t, MuxerFactory factory)
    : config(std::move(cfg)),
      resend(config.retention_ms),
      commands(std::move(command_receiver)),
      events(std::move(event_sender)),
      tls(std::move(tls_config)),
      tunables(std::move(t)),
      muxers(std::move(factory)) {}

// A repeated status emits nothing, so listeners see changes only.
void SessionState::set_status(ConnectionStatus s) {
  if (status == s) return;
  status = s;
  emit(Status{s});
}

// Returns no frame for a listener's speech report, and callers must skip it. Speech times are
// shifted to the service's timeline: 1000 with a first offset of 5000 goes out as 6000. The
// message itself stays unshifted, so it can be framed again after a reconnect without adding the
// offset twice.
std::optional<Frame> SessionState::frame_text(const ClientMessage& message) const {
  if (const auto* speech = std::get_if<p::SelfSpeech>(&message)) {
    if (role == p::SessionRole::listener) return std::nullopt;
    const std::uint64_t off = first_offset_ms.value_or(0);
    const ClientMessage shifted = p::SelfSpeech{sat_add(speech->from_ms, off), sat_add(speech->to_ms, off)};
    return Frame{Frame::Kind::Text, p::serialize_client_message(shifted)};
  }
  return Frame{Frame::Kind::Text, p::serialize_client_message(message)};
}

Frame SessionState::next_ping() {
  std::string payload(8, '\0');
  // Highest byte first, the order in which the pong handler reads it back: 258 becomes six zero
  // bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) payload[static_cast<std::size_t>(i)] = static_cast<char>(ping_seq >> (56 - 8 * i));
  ++ping_seq;
  return Frame{Frame::Kind::Ping, std::move(payload)};
}

// Keeps a sent message until it is confirmed, under the number of the ping that follows it.
// Dismissed cards are not kept, so they are not sent again after a drop. At the cap the oldest
// entry gives way; the empty check keeps a cap of zero from popping an empty queue.
void SessionState::remember(std::uint64_t seq, const ClientMessage& message) {
  if (std::holds_alternative<p::CardDismissed>(message)) return;
  if (unconfirmed.size() >= tunables.unconfirmed_cap && !unconfirmed.empty()) unconfirmed.pop_front();
  unconfirmed.emplace_back(seq, message);
}

// Returns an outcome once the handshake is decided and none while it must go on. Unreadable text
// and other messages are emitted without ending the wait.
std::optional<HandshakeOutcome> SessionState::on_handshake_item(Inbound item) {
  if (auto* text = std::get_if<InText>(&item)) {
    auto parsed = read_server_text(text->text);
    if (!parsed) {
      emit(Invalid{std::move(text->text), std::move(parsed.error())});
      return std::nullopt;
    }
    if (const auto* state = std::get_if<p::State>(&*parsed)) {
      // Copied before the message is moved into the event, because state points into it.
      HsLive live{*state};
      emit(Message{std::move(*parsed)});
      return live;
    }
    if (std::holds_alternative<p::Ended>(*parsed)) {
      emit(Message{std::move(*parsed)});
      return HsEnded{};
    }
    emit(Message{std::move(*parsed)});
    return std::nullopt;
  }
  if (const auto* close = std::get_if<InClose>(&item)) {
    if (close->frame && close->frame->code == 4001) return HsRefused{close_text(close->frame), 0};
    // A 1008 close with the reason "hello first" is treated as a failed attempt, not as a refusal.
    if (close->frame && close->frame->code == 1008 && close->frame->reason != "hello first") {
      return HsRefused{close_text(close->frame), 1};
    }
    return HsFailed{};
  }
  if (std::holds_alternative<InEnd>(item)) return HsFailed{};
  return std::nullopt;  // binary, ping and pong frames wait for the first answer too
}

// Takes over role, session id and held audio from the service's state, and returns the previous
// session id, which is empty on the first connection. The first offset is set once and later
// offsets are measured against it.
std::optional<std::string> SessionState::go_live(const p::State& state) {
  role = state.role;
  if (!first_offset_ms) first_offset_ms = state.timeline_offset_ms;
  // A later connection's offset may say the service holds more than we ever sent; it can never
  // hold audio past the newest we have.
  const std::uint64_t held = std::min(sat_sub(state.timeline_offset_ms, *first_offset_ms), resend.newest_end());
  // Never moves back. With a first offset of 5000, a later offset of 65000 means 60000 held, cut
  // to 58000 if that is the newest audio there is.
  acked_ms = std::max(acked_ms, held);
  return std::exchange(session_id, state.session_id);
}

// Builds what a new connection sends first, in this order: resume, replayed audio with its speech
// marks, waiting messages, a stop if one was requested, and a ping. Call it after go_live, whose
// role, offset and acked_ms it uses. The packet count is only returned here; on_live adds it to
// the totals.
OpeningBatch SessionState::opening_batch(Muxer& muxer, const std::optional<std::string>& old_session_id) {
  OpeningBatch batch;
  const std::uint64_t off = first_offset_ms.value_or(0);
  if (role == p::SessionRole::source) {
    Replay replay = collect_replay(resend, acked_ms);
    // A resume makes sense only if audio went out before and there is an older session to name.
    if (audio_sent && old_session_id) {
      const std::uint64_t clock = config.audio_clock ? config.audio_clock->load(std::memory_order_relaxed) : 0;
      const p::Resume resume{*old_session_id, sat_add(acked_ms, off), sat_add(resend.trimmed_to_ms(), off),
                             sat_add(std::max(clock, resend.newest_end()), off)};
      batch.frames.push_back(Frame{Frame::Kind::Text, p::serialize_client_message(resume)});
      batch.reconnect = Reconnect{replay.replayed_ms, replay.lost_ms};
      if (replay.replayed_ms != 0 && !resend.empty()) {
        // Watches whether the service gets through this replay. State 0 means no progress yet, 1
        // means some, and 2 means there is nothing to watch.
        replay_watch.from_ms = acked_ms;
        replay_watch.to_ms = resend.newest_end();
        replay_watch.state = 0;
      } else {
        replay_watch.state = 2;
      }
    } else {
      replay_watch.state = 2;
    }

    // Packets in the same hundred milliseconds travel as one group, as the encoder made them.
    std::vector<std::vector<std::uint8_t>> group;
    std::uint64_t group_start = 0;
    std::uint64_t fresh = 0;
    auto flush = [&] {
      if (group.empty()) return;
      muxer.push_packets(group_start, group, batch.frames);
      group.clear();
    };
    for (auto& entry : replay.entries) {
      if (auto* packet = std::get_if<ResendPacket>(&entry)) {
        // Stamps 120 to 180 share a group; 200 starts the next, because the division by 100
        // changes from 1 to 2.
        if (!group.empty() && group_start / 100 != packet->stamp_ms / 100) flush();
        if (group.empty()) group_start = packet->stamp_ms;
        // Packets below counted_to_ms were counted on an earlier connection and are replayed
        // without being counted again. A packet lasts 20 ms, so one stamped 980 moves the frontier
        // to 1000.
        if (packet->stamp_ms >= counted_to_ms) {
          ++fresh;
          batch.audio.frontier_ms = std::max(batch.audio.frontier_ms, sat_add(packet->stamp_ms, 20));
        }
        group.push_back(std::move(packet->data));
        continue;
      }
      // Packets gathered so far must go out before the mark, or the mark would overtake audio that
      // precedes it.
      flush();
      if (const auto* start = std::get_if<SpeechStart>(&entry)) muxer.mark_speech(true, start->at_ms, batch.frames);
      if (const auto* end = std::get_if<SpeechEnd>(&entry)) muxer.mark_speech(false, end->at_ms, batch.frames);
    }
    flush();
    const std::uint64_t written = muxer.take_packet_count();
    if (written != 0) audio_sent = true;
    batch.audio.packets = std::min(fresh, written);
  } else {
    replay_watch.state = 2;
  }
  muxer.set_speaking(resend.back_speaking());

  std::vector<ClientMessage> sent;
  while (!outbox.empty()) {
    ClientMessage message = std::move(outbox.front());
    outbox.pop_front();
    auto frame = frame_text(message);
    if (!frame) continue;
    batch.frames.push_back(std::move(*frame));
    sent.push_back(std::move(message));
  }
  // Repeated on each new connection, since the service may not have received the earlier one.
  if (stop_requested) batch.frames.push_back(Frame{Frame::Kind::Text, p::serialize_client_message(p::Stop{})});
  if (!sent.empty()) {
    // Read before next_ping advances it, so it is the number this ping carries. Frames arrive in
    // order, so one pong can confirm all the messages sent ahead of the ping.
    const std::uint64_t seq = ping_seq;
    batch.frames.push_back(next_ping());
    for (const auto& message : sent) remember(seq, message);
  }
  batch.bytes = batch_bytes(batch.frames);
  return batch;
}

void SessionState::count_sent(const NewAudio& audio) {
  packets_sent = sat_add(packets_sent, audio.packets);
  counted_to_ms = std::max(counted_to_ms, audio.frontier_ms);
}

// Restarts the silence and ping clocks from now, so that time spent connecting does not count as
// silence.
void SessionState::on_live(const OpeningBatch& batch, Instant now) {
  count_sent(batch.audio);
  if (batch.reconnect) emit(TelemetryEvent{*batch.reconnect});
  set_status(ConnectionStatus::Live);
  live_since = now;
  last_received_ = now;
  last_ping_ = now;
  // One second more for every 16000 bytes of the opening batch.
  first_deadline_ = now + config.silence_timeout + std::chrono::milliseconds(sat_mul(batch.bytes, 1000) / 16000);
}

// Returns one thing to do: finish, drop, ping or sleep until wake. The order matters, as a passed
// stop deadline outranks silence, and silence outranks a ping.
LiveDue SessionState::next_deadline(Instant now) {
  LiveDue due;
  if (stop_passed(now)) {
    due.outcome = Finished{};
    return due;
  }
  // The opening batch's extra time applies only while it lies later than the usual limit, which
  // moves on with each item received.
  const Instant silence_at = std::max(first_deadline_, last_received_ + config.silence_timeout);
  if (now >= silence_at) {
    const Nanos quiet = std::chrono::duration_cast<Nanos>(now - last_received_);
    due.outcome = Dropped{"nothing from the service for " + std::to_string(whole_seconds(quiet)) + " s", false};
    return due;
  }
  // Counting from the last ping as well prevents a ping on every call while the service is quiet.
  // Pings do not move the silence limit, which depends on received items.
  const Instant ping_at = std::max(last_received_, last_ping_) + config.ping_after;
  if (now >= ping_at) {
    last_ping_ = now;
    due.ping = next_ping();
    return due;
  }
  due.wake = bounded(std::min(silence_at, ping_at));
  return due;
}

void SessionState::on_dropped(std::string reason, bool restart, Instant now) {
  drop_bookkeeping(restart);
  // Only a connection that stayed live long enough resets the backoff; one that drops soon after
  // going live keeps lengthening the waits.
  if (live_since && now - *live_since >= tunables.long_live) attempt_ = 0;
  live_since.reset();
  emit(TelemetryEvent{SocketDrop{std::move(reason), 2}});
  set_status(ConnectionStatus::Reconnecting);
}

Instant SessionState::next_attempt_at(Instant now) {
  std::uint32_t jitter = 0;
  if (tunables.jitter) {
    jitter = tunables.jitter();
  } else {
    thread_local std::mt19937 gen{std::random_device{}()};
    jitter = std::uniform_int_distribution<std::uint32_t>(0, 400)(gen);
  }
  const Instant until = now + backoff_delay(attempt_, config.backoff_base, config.backoff_max, jitter);
  // Stops at the maximum, because wrapping to zero would start the backoff over.
  if (attempt_ != std::numeric_limits<std::uint32_t>::max()) ++attempt_;
  return until;
}

void SessionState::finish() {
  // Each packet is 20 ms of audio, so 1500 packets report 30 seconds.
  emit(TelemetryEvent{AudioSecondsSent{static_cast<double>(packets_sent) * 0.02}});
  set_status(ConnectionStatus::Finished);
}

// Converts the service's time to the client's, caps it at the newest audio held and never moves
// acked_ms back. For a replay from 4000 to 9000, an ack reaching 6000 counts as progress and
// clears the strikes, and one reaching 9000 ends the watch.
void SessionState::on_ack(std::uint64_t at_ms) {
  const std::uint64_t held = std::min(sat_sub(at_ms, first_offset_ms.value_or(0)), resend.newest_end());
  acked_ms = std::max(acked_ms, held);
  if (replay_watch.state == 2) return;
  if (acked_ms > replay_watch.from_ms) {
    replay_watch.state = 1;
    replay_watch.strikes = 0;
  }
  if (acked_ms >= replay_watch.to_ms) replay_watch.state = 2;
}

// Entries stand in sending order, so the first of the kind is the oldest. An answer with no
// matching entry changes nothing.
void SessionState::confirm_oldest(std::size_t kind_index) {
  const auto it = std::find_if(unconfirmed.begin(), unconfirmed.end(),
                               [&](const auto& entry) { return entry.second.index() == kind_index; });
  if (it != unconfirmed.end()) unconfirmed.erase(it);
}

// Every item counts as a sign of life, even an unreadable one, and pushes the silence limit back.
LiveStep SessionState::on_live_item(Inbound item, Instant now) {
  last_received_ = now;
  LiveStep step;
  std::visit(
      [&](auto& in) {
        using T = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<T, InText>) {
          auto parsed = read_server_text(in.text);
          if (!parsed) {
            emit(Invalid{std::move(in.text), std::move(parsed.error())});
            return;
          }
          const ServerMessage& m = *parsed;
          if (const auto* state = std::get_if<p::State>(&m)) role = state->role;
          if (const auto* card = std::get_if<p::Card>(&m); card && card->trigger == p::CardTrigger::assist) {
            confirm_oldest(client_kind<p::Assist>);
          }
          if (std::holds_alternative<p::AssistEmpty>(m)) confirm_oldest(client_kind<p::Assist>);
          if (std::holds_alternative<p::CatchUpResult>(m) || std::holds_alternative<p::CatchUpEmpty>(m)) {
            confirm_oldest(client_kind<p::CatchUp>);
          }
          if (std::holds_alternative<p::SuggestResult>(m) || std::holds_alternative<p::SuggestEmpty>(m)) {
            confirm_oldest(client_kind<p::Suggest>);
          }
          if (const auto* ack = std::get_if<p::Ack>(&m)) on_ack(ack->at_ms);
          // Noted before the move below, because m refers to the message being moved.
          const bool ended = std::holds_alternative<p::Ended>(m);
          emit(Message{std::move(*parsed)});
          if (ended) step.outcome = Ended{};
        } else if constexpr (std::is_same_v<T, InBinary>) {
          emit(Invalid{"<" + std::to_string(in.size) + " binary bytes>", "unexpected binary frame"});
        } else if constexpr (std::is_same_v<T, InPong>) {
          if (in.payload.size() != 8) return;
          std::uint64_t s = 0;
          for (char c : in.payload) s = (s << 8) | static_cast<std::uint8_t>(c);
          // Confirms everything sent before that ping: with entries 3, 4 and 7, a pong for 4
          // leaves 7.
          std::erase_if(unconfirmed, [&](const auto& entry) { return entry.first <= s; });
        } else if constexpr (std::is_same_v<T, InClose>) {
          if (in.frame && in.frame->code == 4001) {
            step.outcome = Refused{close_text(in.frame)};
          } else {
            // The flag marks a close with code 1012, the standard code for a service restart;
            // drop_bookkeeping counts strikes only for restarts.
            step.outcome = Dropped{close_text(in.frame), in.frame && in.frame->code == 1012};
          }
        } else if constexpr (std::is_same_v<T, InEnd>) {
          step.outcome = Dropped{in.error ? *in.error : "connection closed", false};
        }
      },
      item);
  return step;
}

void SessionState::end_of_audio(Instant now) {
  stop_requested = true;
  // Set once, so a repeated end of audio does not postpone the deadline.
  if (!stop_deadline) stop_deadline = now + tunables.stop_after;
}

// No command means the command channel has closed. That finishes the session unless a stop was
// already requested; then the connection stays up for the service's last messages until
// next_deadline sees the stop deadline pass.
LiveStep SessionState::on_live_command(std::optional<SessionCommand> command, Muxer& muxer, Instant now) {
  LiveStep step;
  if (!command) {
    commands_open = false;
    if (!stop_requested) step.outcome = Finished{};
    return step;
  }
  if (auto* send = std::get_if<Send>(&*command)) {
    auto frame = frame_text(send->message);
    if (!frame) return step;
    step.frames.push_back(std::move(*frame));
    const std::uint64_t seq = ping_seq;
    step.frames.push_back(next_ping());
    remember(seq, send->message);
    return step;
  }
  if (auto* encoded = std::get_if<Encoded>(&*command)) {
    // Stored before the role is looked at, so audio encoded while this side is not the source is
    // still there if it becomes one. It also has to precede the newest_end() read below, which
    // must include this item.
    resend_push(resend, encoded->item);
    if (role != p::SessionRole::source) {
      muxer.track_speaking(encoded->item);
      return step;
    }
    muxer.push_item(encoded->item, step.frames);
    step.audio.packets = muxer.take_packet_count();
    if (step.audio.packets != 0) {
      audio_sent = true;
      step.audio.frontier_ms = resend.newest_end();
    }
    return step;
  }
  end_of_audio(now);
  step.frames.push_back(Frame{Frame::Kind::Text, p::serialize_client_message(p::Stop{})});
  return step;
}

// Without a connection nothing is framed: messages wait in outbox and audio in resend for the next
// opening batch. Dismissed cards are discarded.
WaitStep SessionState::on_wait_command(std::optional<SessionCommand> command, Instant now) {
  if (!command) {
    commands_open = false;
    return stop_requested ? WaitStep::Continue : WaitStep::End;
  }
  if (auto* send = std::get_if<Send>(&*command)) {
    if (!std::holds_alternative<p::CardDismissed>(send->message)) outbox.push_back(std::move(send->message));
  } else if (auto* encoded = std::get_if<Encoded>(&*command)) {
    resend_push(resend, encoded->item);
  } else {
    end_of_audio(now);
  }
  return WaitStep::Continue;
}

void SessionState::drop_bookkeeping(bool restart) {
  while (!unconfirmed.empty()) {
    // Taken from the back and put at the front, which keeps the order: unconfirmed 1, 2 and
    // waiting 3 become 1, 2, 3.
    outbox.push_front(std::move(unconfirmed.back().second));
    unconfirmed.pop_back();
  }
  const std::uint8_t old = replay_watch.state;
  replay_watch.state = 2;
  // A strike is a restart during a replay that made no progress. Strikes carry over between
  // connections until an ack shows progress.
  if (restart && old == 0) {
    ++replay_watch.strikes;
    if (replay_watch.strikes >= tunables.restart_strikes) {
      replay_watch.strikes = 0;
      // After too many strikes the replay is shortened: with the newest end at 60000 and a cut of
      // 10000, the trim point is 50000. The saturating subtraction keeps it at zero when less
      // audio than that is held.
      if (!resend.empty()) resend_trim(resend, sat_sub(resend.newest_end(), tunables.restart_cut_ms));
    }
  }
}

}  // namespace vl::client
