/*
 * Passes the session's events on to the pages and lets some of them steer the recording. Server
 * messages go to the answer window, where they concern it, and then to the pages; connection
 * changes go into the shared health and out as a status. A finished connection also ends the
 * recording. Messages that could not be read are reported by type name only, a limited number of
 * times per name.
 */
#include "vl/recorder/forwarder.hpp"

#include <algorithm>
#include <array>

#include "vl/json/convert.hpp"
#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"
#include "vl/protocol/pages.hpp"

namespace vl::recorder {
namespace {

using Kind = AnswerWindowMessage::Kind;

struct Typed {
  std::string type;
};

constexpr std::array<json::Field<Typed>, 1> kTypedFields{json::field<&Typed::type>("type", json::Presence::required)};

void emit_json_string(const EmitFn& emit, std::string_view event, std::string_view text) {
  std::string payload;
  json::write_string(payload, text);
  emit(event, std::move(payload));
}

}  // namespace

std::optional<AnswerWindowMessage> answer_window_feed(const protocol::ServerMessage& message) {
  using namespace protocol;
  if (const auto* state = std::get_if<State>(&message)) {
    // The source role gives flag 1; another role gives 0, which closes the window and forgets the
    // waiting cards.
    return AnswerWindowMessage{Kind::Enable, static_cast<std::uint8_t>(state->role == SessionRole::source), 0};
  }
  if (const auto* card = std::get_if<Card>(&message)) {
    // Cards raised by the student's name or request for help open the window; a question does not,
    // and neither does a card whose answer is still being looked up.
    if (card->trigger == CardTrigger::question || card->lookup == LookupState::thinking) return std::nullopt;
    return AnswerWindowMessage{Kind::Await, 0, card->at_ms};
  }
  if (const auto* withdrawn = std::get_if<CardWithdrawn>(&message)) {
    return AnswerWindowMessage{Kind::Withdraw, 0, withdrawn->at_ms};
  }
  if (const auto* answer = std::get_if<Answer>(&message)) {
    // The state travels as its number, and the answer window keeps the card waiting only for 0.
    return AnswerWindowMessage{Kind::Answered, static_cast<std::uint8_t>(answer->state), answer->at_ms};
  }
  return std::nullopt;
}

// Only a known server message tag is given back, and everything else becomes "unknown". Arbitrary
// text from the message thus never reaches the pages, and the counts kept per name cannot grow
// beyond the tags and that one word.
std::string rejected_type_name(std::string_view text) {
  auto doc = json::read(text);
  if (!doc || doc->root().kind() != json::Kind::object) return "unknown";
  Typed typed;
  if (!json::read_record(doc->root(), typed, "struct Typed", kTypedFields)) return "unknown";
  const auto& tags = protocol::kServerMessageTags;
  if (std::find(tags.begin(), tags.end(), typed.type) == tags.end()) return "unknown";
  return typed.type;
}

Forwarder::Forwarder(ForwarderContext context) : context_(std::move(context)) {}

void Forwarder::on_message(const protocol::ServerMessage& message) {
  if (context_.answer_window) {
    if (auto feed = answer_window_feed(message)) context_.answer_window->send(*feed);
  }
  context_.emit(kSessionMessageEvent, protocol::serialize_server_message(message));
}

void Forwarder::on_status(std::uint8_t connection) {
  context_.status.health->with([&](RecordingHealth& health) {
    health.connection = connection;
    context_.status.emit_status(health);
  });
  if (connection == kFinished && context_.end_recording) {
    // Emptied before the call, so a second finished status cannot end the recording twice. It runs
    // after the health lock is released: ending takes the capture state's lock, and current_status
    // takes the two in the order state, then health.
    auto end = std::exchange(context_.end_recording, nullptr);
    end();
  }
}

void Forwarder::on_reconnect(std::uint64_t replayed_ms, std::uint64_t lost_ms) {
  // With 1200 and 300 this gives {"event":"reconnect","replayed_ms":1200,"lost_ms":300}.
  std::string payload = R"({"event":"reconnect","replayed_ms":)";
  json::write_uint(payload, replayed_ms);
  payload += R"(,"lost_ms":)";
  json::write_uint(payload, lost_ms);
  payload += '}';
  context_.emit(kSessionTelemetryEvent, std::move(payload));
}

void Forwarder::on_audio_seconds(double seconds) {
  std::string payload = R"({"event":"audio_seconds_sent","seconds":)";
  json::write_double(payload, seconds);
  payload += '}';
  context_.emit(kSessionTelemetryEvent, std::move(payload));
}

void Forwarder::on_socket_drop(std::string_view reason, std::uint8_t closed) {
  // Only stored here; the next status carries it. A drop without such a reason leaves an earlier
  // one in place.
  if (closed == kClosedReplaced || closed == kClosedRefused) {
    context_.status.health->with([&](RecordingHealth& health) { health.closed_reason = closed; });
  }
  std::string payload = R"({"event":"socket_drop","reason":)";
  json::write_string(payload, reason);
  payload += '}';
  context_.emit(kSessionTelemetryEvent, std::move(payload));
}

void Forwarder::on_invalid(std::string_view text, std::string_view reason) {
  emit_capture_notice(context_.emit, "invalid server message: " + std::string(reason));
  std::string name = rejected_type_name(text);
  auto& count = rejected_counts_[name];
  // The limit covers only the rejected event; the notice above goes out for each invalid message.
  if (count >= kRejectedPerType) return;
  ++count;
  emit_json_string(context_.emit, kSessionRejectedEvent, name);
}

}  // namespace vl::recorder
