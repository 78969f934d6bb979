/*
 * Keeps recently encoded packets and speech markers so that a new connection can replay what was
 * not acknowledged. resend_push appends entries and trims the front by the retention window, while
 * collect_replay reads the remainder without changing it. Packet bytes share one store beside the
 * entry queue, so both must be trimmed together and in the same order.
 */
#include "vl/client/resend.hpp"

#include <algorithm>
#include <limits>

#include "saturate.hpp"

namespace vl::client {

// A packet lasts 20 ms and a marker is a single instant. Saturation keeps a stamp near the maximum
// from wrapping to a small end, which would get the entry trimmed at once.
std::uint64_t ResendBuffer::Entry::end() const { return kind == Kind::Packet ? sat_add(at_ms, 20) : at_ms; }

std::uint64_t ResendBuffer::newest_end() const { return entries_.empty() ? 0 : entries_.back().end(); }

std::size_t ResendBuffer::memory_bytes() const {
  return entries_.size() * sizeof(Entry) + bytes_.size();
}

void ResendBuffer::append_packet(const std::vector<std::uint8_t>& data, std::uint64_t stamp_ms) {
  const auto length = static_cast<std::uint32_t>(
      std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max()));
  // The offset counts from the first byte ever stored, so trimming need not rewrite later entries.
  // After 100 bytes have been trimmed, bytes_base_ is 100 and an entry at offset 100 reads from
  // index 0.
  entries_.push_back(Entry{stamp_ms, bytes_base_ + bytes_.size(), length, Kind::Packet});
  bytes_.insert(bytes_.end(), data.begin(), data.begin() + length);
}

void ResendBuffer::trim_after_append(std::uint64_t end) {
  // The guard prevents unsigned wrap while the timeline is shorter than the window. With a
  // retention of 30000, an end of 30020 trims up to 20, which removes a packet stamped 0.
  if (end >= retention_ms_) resend_trim(*this, end - retention_ms_);
}

std::vector<std::uint8_t> ResendBuffer::data_of(const Entry& e) const {
  const auto from = static_cast<std::ptrdiff_t>(e.offset - bytes_base_);
  return {bytes_.begin() + from, bytes_.begin() + from + e.length};
}

void resend_push(ResendBuffer& buffer, const EncodedItem& item) {
  if (const auto* audio = std::get_if<Audio>(&item)) {
    for (std::size_t i = 0; i < audio->packets.size(); ++i) {
      const std::uint64_t stamp = sat_add(audio->start_ms, sat_mul(20, i));
      buffer.append_packet(audio->packets[i], stamp);
      // Trimming after each packet, not after the whole item, keeps one long item from growing the
      // buffer far past the window.
      buffer.trim_after_append(sat_add(stamp, 20));
    }
    return;
  }
  const bool start = std::holds_alternative<SpeechStart>(item);
  const std::uint64_t at = start ? std::get<SpeechStart>(item).at_ms : std::get<SpeechEnd>(item).at_ms;
  buffer.back_speaking_ = start;
  buffer.entries_.push_back(
      ResendBuffer::Entry{at, 0, 0, start ? ResendBuffer::Kind::Start : ResendBuffer::Kind::End});
  buffer.trim_after_append(at);
}

void resend_trim(ResendBuffer& buffer, std::uint64_t upto_ms) {
  auto& entries = buffer.entries_;
  // An entry that ends exactly at upto_ms goes too; the first one ending later stops the loop.
  while (!entries.empty() && entries.front().end() <= upto_ms) {
    const auto& e = entries.front();
    buffer.trimmed_to_ms_ = std::max(buffer.trimmed_to_ms_, e.end());
    // Removed markers leave their effect in front_speaking_, the state in force before the oldest
    // remaining entry, from which collect_replay starts.
    if (e.kind == ResendBuffer::Kind::Start) buffer.front_speaking_ = true;
    if (e.kind == ResendBuffer::Kind::End) buffer.front_speaking_ = false;
    if (e.kind == ResendBuffer::Kind::Packet) {
      // Packets leave in order, so their bytes are always at the front of the byte store.
      buffer.bytes_.erase(buffer.bytes_.begin(), buffer.bytes_.begin() + e.length);
      buffer.bytes_base_ += e.length;
    }
    entries.pop_front();
  }
}

Replay collect_replay(const ResendBuffer& buffer, std::uint64_t acked_ms) {
  Replay out;
  // Audio trimmed before it was acknowledged cannot be replayed: trimmed to 5000 with 4200
  // acknowledged gives 800 ms lost.
  out.lost_ms = buffer.trimmed_to_ms_ > acked_ms ? buffer.trimmed_to_ms_ - acked_ms : 0;
  bool speaking = buffer.front_speaking_;
  bool open = false;
  std::uint64_t last_end = 0;
  for (const auto& e : buffer.entries_) {
    switch (e.kind) {
      case ResendBuffer::Kind::Packet:
        // A partly acknowledged packet is replayed whole: with acked_ms 1010, the one covering
        // 1000 to 1020 is sent again.
        if (e.end() <= acked_ms) break;
        // The start is stamped at the first replayed packet, because the original marker may be
        // trimmed or lie before the acknowledged point.
        if (speaking && !open) {
          out.entries.emplace_back(SpeechStart{e.at_ms});
          open = true;
        }
        out.entries.emplace_back(ResendPacket{buffer.data_of(e), e.at_ms});
        out.replayed_ms = sat_add(out.replayed_ms, 20);
        last_end = e.end();
        break;
      case ResendBuffer::Kind::Start:
        speaking = true;
        // A second start without an end between them closes the open stretch where its last packet
        // ended; the next packet opens a new one.
        if (open) {
          out.entries.emplace_back(SpeechEnd{last_end});
          open = false;
        }
        break;
      case ResendBuffer::Kind::End:
        speaking = false;
        if (open) {
          out.entries.emplace_back(SpeechEnd{e.at_ms});
          open = false;
        }
        break;
    }
  }
  // Speech still open here gets no SpeechEnd.
  return out;
}

}  // namespace vl::client
