#pragma once
// The resend buffer: the last `retention_ms` of audio handed to the session task (packets with
// their stamps, and the speech marks), kept across connections so that a reconnection can send the
// service what it is missing. Times are on the recording's own audio timeline.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "vl/client/inputs.hpp"

namespace vl::client {

struct ResendPacket {
  std::vector<std::uint8_t> data;
  std::uint64_t stamp_ms = 0;  // the packet covers stamp_ms .. stamp_ms + 20
  bool operator==(const ResendPacket&) const = default;
};
using ResendEntry = std::variant<ResendPacket, SpeechStart, SpeechEnd>;

// What a replay after a reconnection sends, and how much audio it covers or misses.
struct Replay {
  std::vector<ResendEntry> entries;
  std::uint64_t replayed_ms = 0;
  std::uint64_t lost_ms = 0;
};

class ResendBuffer {
 public:
  explicit ResendBuffer(std::uint64_t retention_ms = 120000) : retention_ms_(retention_ms) {}

  std::uint64_t retention_ms() const { return retention_ms_; }
  std::uint64_t trimmed_to_ms() const { return trimmed_to_ms_; }
  bool front_speaking() const { return front_speaking_; }
  bool back_speaking() const { return back_speaking_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // The end of the newest entry (a packet ends 20 ms after its stamp, a mark at its time); 0 when
  // the buffer is empty.
  std::uint64_t newest_end() const;
  // Bytes the buffer holds on the heap for its entries and packet data (for the benchmarks).
  std::size_t memory_bytes() const;

  friend void resend_push(ResendBuffer& buffer, const EncodedItem& item);
  friend void resend_trim(ResendBuffer& buffer, std::uint64_t upto_ms);
  friend Replay collect_replay(const ResendBuffer& buffer, std::uint64_t acked_ms);

 private:
  enum class Kind : std::uint8_t { Packet, Start, End };
  // Packet bytes live back to back in `bytes_`; an entry names its slice by the running offset,
  // which keeps the per-packet overhead small when 6000 packets are held.
  struct Entry {
    std::uint64_t at_ms;   // packet stamp or mark time
    std::uint64_t offset;  // packets: running byte offset of the data
    std::uint32_t length;  // packets: data length
    Kind kind;
    std::uint64_t end() const;
  };

  void append_packet(const std::vector<std::uint8_t>& data, std::uint64_t stamp_ms);
  void trim_after_append(std::uint64_t end);
  std::vector<std::uint8_t> data_of(const Entry& e) const;

  std::deque<Entry> entries_;
  std::deque<std::uint8_t> bytes_;
  std::uint64_t bytes_base_ = 0;  // running offset of bytes_.front()
  std::uint64_t retention_ms_;
  std::uint64_t trimmed_to_ms_ = 0;
  bool front_speaking_ = false;
  bool back_speaking_ = false;
};

// Appends one encoder item and trims to the retention. Called for every `Encoded` command.
void resend_push(ResendBuffer& buffer, const EncodedItem& item);
// Drops entries from the front whose end is at or before `upto_ms`.
void resend_trim(ResendBuffer& buffer, std::uint64_t upto_ms);
// The entries to send again when the service holds audio up to `acked_ms`, with the speech marks
// rebuilt so that a span already open at the first replayed packet starts there. The buffer is
// left unchanged.
Replay collect_replay(const ResendBuffer& buffer, std::uint64_t acked_ms);

// Watches the last replay: 0 armed (nothing after its start acknowledged yet), 1 progressing,
// 2 idle.
struct ReplayWatch {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  std::uint8_t state = 2;
  std::uint32_t strikes = 0;
};

}  // namespace vl::client
