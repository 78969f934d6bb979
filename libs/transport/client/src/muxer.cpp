// Stand-in until the encoder library's OggMuxer is on main: each packet travels as its own binary
// message. Replaced by the Ogg muxer adapter.
#include "core.hpp"
#include "vl/protocol/client.hpp"

namespace vl::client {

namespace {
class PacketMuxer final : public Muxer {
 public:
  void push_item(const EncodedItem& item, std::vector<Frame>& out) override {
    if (const auto* audio = std::get_if<Audio>(&item)) {
      push_packets(audio->start_ms, audio->packets, out);
    } else if (const auto* s = std::get_if<SpeechStart>(&item)) {
      mark_speech(true, s->at_ms, out);
    } else {
      mark_speech(false, std::get<SpeechEnd>(item).at_ms, out);
    }
  }
  void push_packets(std::uint64_t, std::span<const std::vector<std::uint8_t>> packets,
                    std::vector<Frame>& out) override {
    for (const auto& packet : packets) out.push_back(Frame{Frame::Kind::Binary, std::string(packet.begin(), packet.end())});
    count_ += packets.size();
  }
  void mark_speech(bool start, std::uint64_t at_ms, std::vector<Frame>& out) override {
    speaking_ = start;
    out.push_back(Frame{Frame::Kind::Text, protocol::serialize_client_message(protocol::Vad{start, at_ms})});
  }
  void track_speaking(const EncodedItem& item) override {
    if (std::holds_alternative<SpeechStart>(item)) speaking_ = true;
    if (std::holds_alternative<SpeechEnd>(item)) speaking_ = false;
  }
  void set_speaking(bool speaking) override { speaking_ = speaking; }
  std::uint64_t take_packet_count() override { return std::exchange(count_, 0); }

 private:
  bool speaking_ = false;
  std::uint64_t count_ = 0;
};
}  // namespace

MuxerFactory ogg_muxer_factory() {
  return [](const TransportConfig&, std::uint64_t) { return std::make_unique<PacketMuxer>(); };
}

}  // namespace vl::client
