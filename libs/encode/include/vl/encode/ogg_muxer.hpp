#pragma once
// The Ogg Opus stream of one connection: the encoder's items become binary messages of Ogg pages
// and changes of the speaking state, in the order the session task must send them (it writes the
// changes as its own "vad" messages). A muxer lives for one
// connection and is used from the session task only; the next connection builds a new one (new
// serial, page sequence and granule from 0), keeping the session's timeline offset.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vl/encode/encoded_item.hpp"

namespace vl::encode {

// The student starts or stops speaking at `at_ms`, on the session's timeline (the offset added).
struct SpeakingMessage {
  bool speaking = false;
  std::uint64_t at_ms = 0;
  friend bool operator==(const SpeakingMessage&, const SpeakingMessage&) = default;
};
struct BinaryMessage {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const BinaryMessage&, const BinaryMessage&) = default;
};
// One WebSocket message, to be sent in list order.
using OutgoingMessage = std::variant<SpeakingMessage, BinaryMessage>;

// A fresh, unpredictable stream serial number, from the operating system's random source.
std::uint32_t draw_serial();

class OggMuxer {
 public:
  // `vendor` is the Opus library's version text, `pre_skip` counts 48 kHz samples, `offset_ms` is
  // the session's timeline offset added to every time sent.
  OggMuxer(std::string vendor, std::uint32_t input_rate, std::uint16_t pre_skip, std::uint64_t offset_ms,
           std::uint32_t serial = draw_serial());

  // The OpusHead and OpusTags pages, each its own buffer; nothing once they have been produced.
  std::vector<std::vector<std::uint8_t>> header_pages();
  // Opus packets of the timeline from `start_ms` on. The first call opens the stream (a first
  // speaking state unless a speech mark came first, then the header pages); all data pages of one call go
  // in one binary message. A batch holding a packet without a sample count or one too long for a
  // page is dropped whole, leaving granule, sequence and packet count unchanged.
  void push_packets(std::uint64_t start_ms, std::span<const Packet> packets, std::vector<OutgoingMessage>& out);
  // A caller holding packets from before the mark pushes them first, to keep the timeline order.
  void mark_speech(const SpeechStart& mark, std::vector<OutgoingMessage>& out);
  void mark_speech(const SpeechEnd& mark, std::vector<OutgoingMessage>& out);
  // One item of the encoder on a source session.
  void push_item(const EncodedItem& item, std::vector<OutgoingMessage>& out);
  // One item on a listener session: only the speaking flag follows the marks.
  void track_speaking(const EncodedItem& item);

  // The packets written into data pages since the last take.
  std::uint64_t take_packet_count() { return std::exchange(packet_count_, 0); }
  // A connection that goes live during a speech span reports it with its first audio.
  void set_speaking(bool speaking) { speaking_ = speaking; }
  bool speaking() const { return speaking_; }

  std::uint32_t serial() const { return serial_; }
  std::uint32_t sequence() const { return sequence_; }
  std::uint64_t granule() const { return granule_; }

 private:
  void write_page(std::vector<std::uint8_t>& out, std::uint8_t header_type, const Packet& packet);
  void write_packets_page(std::vector<std::uint8_t>& out, std::span<const Packet> packets,
                          std::span<const int> samples);
  void queue_vad(bool speaking, std::uint64_t at_ms, std::vector<OutgoingMessage>& out);

  std::string vendor_;
  std::uint32_t input_rate_;
  std::uint16_t pre_skip_;
  std::uint64_t granule_ = 0;
  std::uint32_t serial_;
  std::uint32_t sequence_ = 0;
  bool headers_written_ = false;
  std::uint64_t packet_count_ = 0;
  std::uint64_t offset_ms_;
  bool speaking_ = false;
  bool speaking_reported_ = false;
  bool vad_sent_ = false;
};

}  // namespace vl::encode
