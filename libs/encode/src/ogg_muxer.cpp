/*
 * Wraps encoded Opus audio in an Ogg stream and adds speaking notices, appending both to the
 * caller's list of messages in sending order. Encoded items enter through push_item: speech marks
 * become notices, and audio goes on to push_packets, which puts a first notice and the two header
 * pages ahead of the first audio pages. The granule and sequence counters carry over from batch to
 * batch, so items must arrive in stream order.
 */
#include "vl/encode/ogg_muxer.hpp"

#include <utility>

#include "saturate.hpp"
#include "vl/encode/ogg.hpp"
#include "vl/encode/opus_encoder.hpp"

namespace vl::encode {

OggMuxer::OggMuxer(std::string vendor, std::uint32_t input_rate, std::uint16_t pre_skip, std::uint64_t offset_ms,
                   std::uint32_t serial)
    : vendor_(std::move(vendor)), input_rate_(input_rate), pre_skip_(pre_skip), serial_(serial), offset_ms_(offset_ms) {}

// Leaves sequence_ alone; header_pages advances it after each call.
void OggMuxer::write_page(std::vector<std::uint8_t>& out, std::uint8_t header_type, const Packet& packet) {
  append_ogg_page(out, {header_type, granule_, serial_, sequence_}, std::span(&packet, 1));
}

void OggMuxer::write_packets_page(std::vector<std::uint8_t>& out, std::span<const Packet> packets,
                                  std::span<const int> samples) {
  // An Ogg page's granule position is the stream position at the end of the last packet finished
  // on it, so the counter moves before the page is written: three packets of 960 samples add 2880.
  for (const int n : samples) granule_ = saturating_add(granule_, static_cast<std::uint64_t>(n));
  append_ogg_page(out, {0, granule_, serial_, sequence_}, packets);
  ++sequence_;
}

std::vector<std::vector<std::uint8_t>> OggMuxer::header_pages() {
  std::vector<std::vector<std::uint8_t>> pages;
  if (headers_written_) return pages;
  headers_written_ = true;
  pages.resize(2);
  write_page(pages[0], kOggFirstPage, opus_head_packet(pre_skip_, input_rate_));
  ++sequence_;
  write_page(pages[1], 0, opus_tags_packet(vendor_));
  ++sequence_;
  return pages;
}

void OggMuxer::queue_vad(bool speaking, std::uint64_t at_ms, std::vector<OutgoingMessage>& out) {
  vad_sent_ = true;
  out.emplace_back(SpeakingMessage{speaking, saturating_add(at_ms, offset_ms_)});
}

void OggMuxer::push_packets(std::uint64_t start_ms, std::span<const Packet> packets,
                            std::vector<OutgoingMessage>& out) {
  if (packets.empty()) return;
  if (!vad_sent_) queue_vad(false, start_ms, out);
  // After its first call header_pages returns an empty list, so later batches get no second set of
  // headers.
  for (auto& page : header_pages()) out.emplace_back(BinaryMessage{std::move(page)});

  // A packet too long for one page, or one without a sample count, drops the whole batch before
  // anything of the stream's state moves, so the page numbers go on without a gap.
  std::vector<int> samples(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    samples[i] = packets[i].size() > kOggMaxPacketBytes ? -1 : packet_samples_48k(packets[i]);
    if (samples[i] < 0) return;
  }

  std::vector<std::uint8_t> bytes;
  std::size_t first = 0;
  std::size_t lacing = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::size_t need = lacing_values(packets[i].size());
    // When packet i would overfill the page, packets first to i - 1 are written out and packet i
    // opens the next page. An exact fit stays on the current page.
    if (lacing + need > kOggMaxLacing) {
      write_packets_page(bytes, packets.subspan(first, i - first), std::span(samples).subspan(first, i - first));
      first = i;
      lacing = 0;
    }
    lacing += need;
  }
  write_packets_page(bytes, packets.subspan(first), std::span(samples).subspan(first));
  packet_count_ += packets.size();
  out.emplace_back(BinaryMessage{std::move(bytes)});
}

void OggMuxer::mark_speech(const SpeechStart& mark, std::vector<OutgoingMessage>& out) {
  speaking_ = true;
  if (speaking_reported_) return;
  speaking_reported_ = true;
  queue_vad(true, mark.at_ms, out);
}

void OggMuxer::mark_speech(const SpeechEnd& mark, std::vector<OutgoingMessage>& out) {
  speaking_ = false;
  // A span whose start was not reported ends without a notice too, so the receiver sees no
  // unmatched end.
  if (!speaking_reported_) return;
  speaking_reported_ = false;
  queue_vad(false, mark.at_ms, out);
}

void OggMuxer::push_item(const EncodedItem& item, std::vector<OutgoingMessage>& out) {
  if (const auto* start = std::get_if<SpeechStart>(&item)) return mark_speech(*start, out);
  if (const auto* end = std::get_if<SpeechEnd>(&item)) return mark_speech(*end, out);
  const auto& audio = std::get<Audio>(item);
  // track_speaking notes speech without queueing a notice, so a span can be open and still
  // unreported here. The next audio item then announces it, stamped with its own start time.
  if (speaking_ && !speaking_reported_) {
    speaking_reported_ = true;
    queue_vad(true, audio.start_ms, out);
  }
  push_packets(audio.start_ms, audio.packets, out);
}

void OggMuxer::track_speaking(const EncodedItem& item) {
  if (std::holds_alternative<SpeechStart>(item)) speaking_ = true;
  if (std::holds_alternative<SpeechEnd>(item)) speaking_ = false;
}

}  // namespace vl::encode
