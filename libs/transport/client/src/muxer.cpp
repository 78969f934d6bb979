// The session task's view of the encoder library's Ogg muxer: its pages become binary frames and
// its changes of the speaking state "vad" messages.
#include "core.hpp"
#include "vl/encode/ogg_muxer.hpp"
#include "vl/protocol/client.hpp"

namespace vl::client {

namespace {

// Appends to `out` in the muxer's own order, so a "vad" message keeps its place among the Ogg
// pages around it. An entry that is not a SpeakingMessage has to be a BinaryMessage, since
// std::get throws on any other alternative.
void move_out(std::vector<encode::OutgoingMessage>& messages, std::vector<Frame>& out) {
  for (auto& m : messages) {
    if (const auto* speaking = std::get_if<encode::SpeakingMessage>(&m)) {
      const protocol::Vad vad{.speaking = speaking->speaking, .at_ms = speaking->at_ms};
      out.push_back(Frame{Frame::Kind::Text, protocol::serialize_client_message(vad)});
    } else {
      const auto& bytes = std::get<encode::BinaryMessage>(m).bytes;
      out.push_back(Frame{Frame::Kind::Binary, std::string(bytes.begin(), bytes.end())});
    }
  }
  // Without this the next call through the same vector would send these messages a second time;
  // clearing also keeps the capacity for reuse.
  messages.clear();
}

// Each call that produces output lets the muxer fill scratch_, then move_out appends the result to
// the caller's list. Several calls can therefore build one batch in call order, and scratch_ is
// empty again between them.
class OggStream final : public Muxer {
 public:
  OggStream(const TransportConfig& config, std::uint64_t offset_ms)
      : mux_(config.codec_version, config.sample_rate, config.pre_skip, offset_ms) {}

  void push_item(const EncodedItem& item, std::vector<Frame>& out) override {
    mux_.push_item(item, scratch_);
    move_out(scratch_, out);
  }
  void push_packets(std::uint64_t start_ms, std::span<const std::vector<std::uint8_t>> packets,
                    std::vector<Frame>& out) override {
    mux_.push_packets(start_ms, packets, scratch_);
    move_out(scratch_, out);
  }
  void mark_speech(bool start, std::uint64_t at_ms, std::vector<Frame>& out) override {
    if (start) {
      mux_.mark_speech(SpeechStart{at_ms}, scratch_);
    } else {
      mux_.mark_speech(SpeechEnd{at_ms}, scratch_);
    }
    move_out(scratch_, out);
  }
  // This call and set_speaking take no frame list, so they hand the caller nothing to send.
  void track_speaking(const EncodedItem& item) override { mux_.track_speaking(item); }
  void set_speaking(bool speaking) override { mux_.set_speaking(speaking); }
  std::uint64_t take_packet_count() override { return mux_.take_packet_count(); }

 private:
  encode::OggMuxer mux_;
  std::vector<encode::OutgoingMessage> scratch_;
};

}  // namespace

MuxerFactory ogg_muxer_factory() {
  return [](const TransportConfig& config, std::uint64_t offset_ms) {
    return std::make_unique<OggStream>(config, offset_ms);
  };
}

}  // namespace vl::client
