/*
 * Checks the resend buffer by pushing encoded items, collecting a replay from an acknowledged time
 * and comparing the result as stamps or as one line of text. Packets last 20 ms, so a chunk of
 * five covers 100 ms. The cases follow the boundary between acknowledged and unacknowledged
 * packets, the trimming by age, and the speech state that has to survive when its marks are
 * trimmed or skipped.
 */
#include "vl/client/resend.hpp"

#include <gtest/gtest.h>

namespace vl::client {
namespace {

Audio chunk(std::uint64_t start_ms) {
  Audio a;
  a.start_ms = start_ms;
  // The first byte is the packet's index and the second the chunk's number, which wraps after 255
  // chunks.
  for (std::uint8_t i = 0; i < 5; ++i) a.packets.push_back({i, std::uint8_t(start_ms / 100)});
  return a;
}

std::vector<std::uint64_t> stamps(const Replay& r) {
  std::vector<std::uint64_t> out;
  for (const auto& e : r.entries)
    if (const auto* p = std::get_if<ResendPacket>(&e)) out.push_back(p->stamp_ms);
  return out;
}

// Marks as text, packets as their stamp, to compare whole replays at a glance.
std::string shape(const Replay& r) {
  std::string s;
  for (const auto& e : r.entries) {
    if (const auto* p = std::get_if<ResendPacket>(&e)) s += std::to_string(p->stamp_ms) + " ";
    if (const auto* m = std::get_if<SpeechStart>(&e)) s += "S" + std::to_string(m->at_ms) + " ";
    if (const auto* m = std::get_if<SpeechEnd>(&e)) s += "E" + std::to_string(m->at_ms) + " ";
  }
  return s;
}

TEST(ResendBuffer, ReplaysPacketsEndingAfterTheAcknowledgedPoint) {
  ResendBuffer b;
  Audio a;
  a.start_ms = 960;
  a.packets = {{1}, {2}, {3}, {4}, {5}};
  resend_push(b, a);
  const Replay r = collect_replay(b, 1000);
  // The packets start at 960, 980, 1000, 1020 and 1040. The one at 980 ends exactly at 1000 and so
  // counts as acknowledged, leaving three packets or 60 ms.
  EXPECT_EQ(stamps(r), (std::vector<std::uint64_t>{1000, 1020, 1040}));
  EXPECT_EQ(r.replayed_ms, 60u);
  EXPECT_EQ(r.lost_ms, 0u);
  EXPECT_EQ(std::get<ResendPacket>(r.entries[0]).data, std::vector<std::uint8_t>{3});
  EXPECT_EQ(b.size(), 5u) << "a replay leaves the buffer as it was";
}

TEST(ResendBuffer, RetentionTrimsTheFrontAndReportsLoss) {
  ResendBuffer b(2000);
  for (std::uint64_t t = 0; t < 7000; t += 100) resend_push(b, chunk(t));
  // Newest end 7000: everything ending at or before 5000 is gone.
  EXPECT_EQ(b.trimmed_to_ms(), 5000u);
  EXPECT_EQ(b.newest_end(), 7000u);
  // 2000 ms of retention at 20 ms a packet.
  EXPECT_EQ(b.size(), 100u);
  struct Row {
    std::uint64_t acked, lost, replayed;
  } rows[] = {{3000, 2000, 2000}, {6000, 0, 1000}, {0, 5000, 2000}, {7000, 0, 0}};
  // Loss is the gap between the acknowledged point and the trimmed front: for 3000 it is 5000 -
  // 3000 = 2000, and the 2000 ms still held are replayed. For 6000 the point lies inside the
  // buffer, so nothing is lost and 1000 ms go out.
  for (const auto& row : rows) {
    const Replay r = collect_replay(b, row.acked);
    EXPECT_EQ(r.lost_ms, row.lost) << row.acked;
    EXPECT_EQ(r.replayed_ms, row.replayed) << row.acked;
  }
}

TEST(ResendBuffer, MarksAreRebuiltAroundTheReplayStart) {
  struct Row {
    const char* name;
    std::vector<EncodedItem> items;
    std::uint64_t acked;
    const char* expected;
  } rows[] = {
      {"span open before the replay starts", {SpeechStart{0}, chunk(0), chunk(100)}, 100, "S100 100 120 140 160 180 "},
      {"marks before the first replayed packet only set the state",
       {SpeechStart{0}, chunk(0), SpeechEnd{100}, chunk(100)}, 100, "100 120 140 160 180 "},
      {"a start inside the replay opens at the next packet",
       {chunk(0), SpeechStart{100}, chunk(100), SpeechEnd{200}}, 0, "0 20 40 60 80 S100 100 120 140 160 180 E200 "},
      {"a start while open closes the span at the last packet end",
       {SpeechStart{0}, chunk(0), SpeechStart{100}, chunk(100)}, 0, "S0 0 20 40 60 80 E100 S100 100 120 140 160 180 "},
      {"a start after the last packet stays unsent", {chunk(0), SpeechStart{100}}, 0, "0 20 40 60 80 "},
  };
  for (const auto& row : rows) {
    ResendBuffer b;
    for (const auto& item : row.items) resend_push(b, item);
    // Replays must stand alone: in the first row the span opened at 0, but the replay begins at
    // 100, so its start is restated as S100.
    EXPECT_EQ(shape(collect_replay(b, row.acked)), row.expected) << row.name;
  }
}

TEST(ResendBuffer, FrontSpeakingFollowsTrimmedMarks) {
  ResendBuffer b(1000);
  resend_push(b, chunk(0));
  resend_push(b, SpeechStart{100});
  EXPECT_TRUE(b.back_speaking());
  // The last chunk ends at 1500, so retention cuts at 500. The start mark at 100 is gone by then
  // and only the remembered front state knows that speech is on.
  for (std::uint64_t t = 100; t < 1500; t += 100) resend_push(b, chunk(t));
  EXPECT_TRUE(b.front_speaking());
  const Replay r = collect_replay(b, 0);
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(shape(r).substr(0, 9), "S500 500 ") << "a span cut at the front starts at the first packet";
  resend_push(b, SpeechEnd{1500});
  // The newest end is now 3000 and the cut 2000, which is past the end mark at 1500.
  for (std::uint64_t t = 1500; t < 3000; t += 100) resend_push(b, chunk(t));
  EXPECT_FALSE(b.front_speaking());
  EXPECT_FALSE(b.back_speaking());
}

TEST(ResendBuffer, ExplicitTrimAndEmptyPackets) {
  ResendBuffer b;
  Audio a;
  a.start_ms = 0;
  a.packets = {{}, {7, 7}, {}, {}, {}};
  resend_push(b, a);
  resend_trim(b, 20);
  // An empty packet still takes its 20 ms and counts in the size. Trimming to 20 removes just the
  // first one.
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b.trimmed_to_ms(), 20u);
  const Replay r = collect_replay(b, 0);
  EXPECT_EQ(std::get<ResendPacket>(r.entries.at(0)).data, (std::vector<std::uint8_t>{7, 7}));
  // The point lies past the newest end of 100, so everything goes and the newest end reads 0
  // again.
  resend_trim(b, 1000);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.newest_end(), 0u);
  EXPECT_EQ(b.memory_bytes(), 0u);
}

}  // namespace
}  // namespace vl::client
