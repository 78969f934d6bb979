#pragma once
// Every message the program sends to the session service other than audio. The program only writes
// these; it never reads one.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl/protocol/enums.hpp"
#include "vl/protocol/messages.hpp"

namespace vl::protocol {

struct Hello {
  std::string lecture_id;
  std::string token;  // a secret: never put into an error text, event or log
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Vad {
  bool speaking = false;
  Millis at_ms = 0;
  friend bool operator==(const Vad&, const Vad&) = default;
};

struct PinProfessor {
  std::string segment_id;
  friend bool operator==(const PinProfessor&, const PinProfessor&) = default;
};

struct CardFeedback {
  Millis at_ms = 0;
  bool useful = false;
  friend bool operator==(const CardFeedback&, const CardFeedback&) = default;
};

struct CardDismissed {
  Millis at_ms = 0;
  CardTrigger trigger = CardTrigger::name;
  friend bool operator==(const CardDismissed&, const CardDismissed&) = default;
};

struct Assist {
  friend bool operator==(const Assist&, const Assist&) = default;
};

struct CatchUp {
  std::uint8_t window_min = 0;
  friend bool operator==(const CatchUp&, const CatchUp&) = default;
};

struct Suggest {
  friend bool operator==(const Suggest&, const Suggest&) = default;
};

struct KeepGoing {
  friend bool operator==(const KeepGoing&, const KeepGoing&) = default;
};

struct Resume {
  std::string session_id;
  Millis last_ack_ms = 0;
  // The span of audio about to be sent again, when there is any; each end is left out of the text
  // when absent.
  std::optional<Millis> buffer_from_ms;
  std::optional<Millis> buffer_to_ms;
  friend bool operator==(const Resume&, const Resume&) = default;
};

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};

struct SelfSpeech {
  Millis from_ms = 0;
  Millis to_ms = 0;
  friend bool operator==(const SelfSpeech&, const SelfSpeech&) = default;
};

struct PickSlides {
  std::vector<std::string> deck_ids;
  friend bool operator==(const PickSlides&, const PickSlides&) = default;
};

struct SetMode {
  SessionMode mode = SessionMode::lecture;
  friend bool operator==(const SetMode&, const SetMode&) = default;
};

using ClientMessage = std::variant<Hello, Vad, PinProfessor, CardFeedback, CardDismissed, Assist, CatchUp, Suggest,
                                   KeepGoing, Resume, Stop, SelfSpeech, PickSlides, SetMode>;

// The "type" tag of each kind, by index().
inline constexpr std::array<std::string_view, 14> kClientMessageTags{
    "hello",   "vad",        "pin_professor", "card_feedback", "card_dismissed", "assist",      "catch_up",
    "suggest", "keep_going", "resume",        "stop",          "self_speech",    "pick_slides", "set_mode"};
static_assert(kClientMessageTags.size() == std::variant_size_v<ClientMessage>);

// The message as one compact JSON object, "type" first, then the fields in declaration order.
std::string serialize_client_message(const ClientMessage& message);

}  // namespace vl::protocol
