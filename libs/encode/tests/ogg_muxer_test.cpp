/*
 * Feeds packets and encoded items to an OggMuxer and checks the queue of messages it appends.
 * Speaking changes come out as SpeakingMessage, which text_of turns into the strings that vad()
 * builds; Ogg bytes come out as BinaryMessage, which pages_of reads back through libogg. The order
 * pinned here is the speaking state, the head page, the tags page and then data, with the page
 * sequence and the granule carried in the muxer from one call to the next.
 */
#include "vl/encode/ogg_muxer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ogg_reader.hpp"
#include "vl/encode/ogg.hpp"

namespace vl::encode {
namespace {

using testing::read_pages;

// A fixed serial lets a test compare the one read back from a page; a muxer made without this
// argument gets its own.
constexpr std::uint32_t kSerial = 0x11223344;

// A packet of `size` bytes (at least 1) whose first byte says: one 20 ms wideband frame.
Packet packet(std::size_t size) {
  Packet p(size, 0);
  // The muxer's granules follow from this byte: 20 ms is 960 samples at 48 kHz, so five such
  // packets move the granule by 4800.
  p[0] = 0x48;
  return p;
}

std::vector<Packet> packets(std::size_t count, std::size_t size) { return std::vector<Packet>(count, packet(size)); }

// The offset is added to each time that is reported: with the default, a chunk starting at 100 ms
// is announced at 1600.
OggMuxer muxer(std::uint64_t offset_ms = 1500) { return OggMuxer("vendor 1.0", 16000, 312, offset_ms, kSerial); }

std::string vad(bool speaking, std::uint64_t at_ms) {
  return std::string(speaking ? "speaking at " : "silent at ") + std::to_string(at_ms);
}

// A change of the speaking state as vad() writes it; none for a binary message.
std::optional<std::string> text_of(const OutgoingMessage& m) {
  const auto* t = std::get_if<SpeakingMessage>(&m);
  if (!t) return std::nullopt;
  return vad(t->speaking, t->at_ms);
}

std::vector<testing::ReadPage> pages_of(const OutgoingMessage& m) {
  const auto* b = std::get_if<BinaryMessage>(&m);
  // A fatal assertion needs a function returning void, so the failure is only recorded and the
  // caller gets an empty list. Check its size before indexing.
  if (!b) {
    ADD_FAILURE() << "not a binary message";
    return {};
  }
  return read_pages(b->bytes);
}

// Pushes one chunk of five packets into a stream already open and gives its one data page.
testing::ReadPage push_chunk(OggMuxer& m, std::uint64_t start_ms) {
  std::vector<OutgoingMessage> out;
  m.push_packets(start_ms, packets(5, 80), out);
  EXPECT_EQ(out.size(), 1u);
  // Both lookups are guarded because EXPECT lets the function run on. After a failure the caller
  // gets a default page, whose zero fields then fail its own checks too.
  auto pages = out.empty() ? std::vector<testing::ReadPage>{} : pages_of(out[0]);
  EXPECT_EQ(pages.size(), 1u);
  return pages.empty() ? testing::ReadPage{} : pages[0];
}

TEST(OggMuxer, TheFirstPushOpensTheStream) {
  OggMuxer m = muxer();
  std::vector<OutgoingMessage> out;
  m.push_packets(0, packets(5, 80), out);
  // The four messages are the speaking state, the head page, the tags page and one data page.
  ASSERT_EQ(out.size(), 4u);
  ASSERT_TRUE(text_of(out[0]).has_value());
  EXPECT_EQ(*text_of(out[0]), vad(false, 1500));

  const auto head = pages_of(out[1]);
  ASSERT_EQ(head.size(), 1u);
  // 2 is the Ogg flag for the beginning of a stream; the tags and data pages carry 0.
  EXPECT_EQ(head[0].header_type, 2);
  EXPECT_EQ(head[0].granule, 0);
  EXPECT_EQ(head[0].sequence, 0);
  EXPECT_EQ(head[0].serial, kSerial);
  EXPECT_EQ(head[0].body, opus_head_packet(312, 16000));
  // 27 header bytes, one lacing value and the 19 bytes of the head packet.
  EXPECT_EQ(head[0].bytes, 47u);

  const auto tags = pages_of(out[2]);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].header_type, 0);
  EXPECT_EQ(tags[0].granule, 0);
  EXPECT_EQ(tags[0].sequence, 1);
  EXPECT_EQ(tags[0].body, opus_tags_packet("vendor 1.0"));

  const auto data = pages_of(out[3]);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].header_type, 0);
  // Five packets of 960 samples. Granules count at 48 kHz though the input rate is 16000, and the
  // pre-skip of 312 is not taken off.
  EXPECT_EQ(data[0].granule, 4800);
  EXPECT_EQ(data[0].sequence, 2);
  EXPECT_EQ(data[0].lacing, std::vector<std::uint8_t>(5, 80));
  EXPECT_EQ(m.take_packet_count(), 5u);
  // Taking the count also clears it, so a second call reports only packets pushed since.
  EXPECT_EQ(m.take_packet_count(), 0u);

  // Later pushes add one data page each; the headers are never repeated.
  const auto next = push_chunk(m, 100);
  EXPECT_EQ(next.granule, 9600);
  EXPECT_EQ(next.sequence, 3);
  EXPECT_TRUE(m.header_pages().empty());
}

TEST(OggMuxer, GroupsPacketsIntoPagesOfAtMost255LacingValues) {
  struct Row {
    std::vector<Packet> batch;
    std::vector<std::size_t> packets_per_page;
  };
  // A packet of n bytes needs n / 255 + 1 lacing values, and a packet is never split across pages.
  // 256 packets of 100 bytes need 256 values, so the last one moves to a second page. A packet of
  // 65024 bytes needs 255 and fills a page alone.
  const Row rows[] = {
      {packets(256, 100), {255, 1}},
      {packets(255, 100), {255}},
      {{packet(300), packet(65024)}, {1, 1}},  // 2 + 255 values
      {{packet(510), packet(254)}, {2}},       // 3 + 1 values
      {packets(3, 65024), {1, 1, 1}},
  };
  for (const Row& r : rows) {
    OggMuxer m = muxer();
    std::vector<OutgoingMessage> out;
    m.push_packets(0, r.batch, out);
    ASSERT_EQ(out.size(), 4u);
    const auto pages = pages_of(out[3]);  // every data page of one call in one message
    std::vector<std::size_t> per_page;
    std::vector<std::uint8_t> bodies;
    std::int64_t granule = 0;
    for (const auto& p : pages) {
      std::size_t n = 0;
      // A lacing value below 255 ends a packet, while 255 means that it goes on, so this counts
      // the packets of the page.
      for (const std::uint8_t v : p.lacing) n += v < 255;
      per_page.push_back(n);
      granule += 960 * static_cast<std::int64_t>(n);
      EXPECT_EQ(p.granule, granule);  // the end of the page's last packet
      bodies.insert(bodies.end(), p.body.begin(), p.body.end());
    }
    EXPECT_EQ(per_page, r.packets_per_page);
    std::vector<std::uint8_t> expected;
    // The page bodies joined together must equal the batch, which shows that no packet is lost,
    // reordered or cut at a page border.
    for (const Packet& p : r.batch) expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(bodies, expected);
    // The two header pages took numbers 0 and 1, so sequence() is the number the next page will
    // get.
    EXPECT_EQ(m.sequence(), 2 + r.packets_per_page.size());
    EXPECT_EQ(m.take_packet_count(), r.batch.size());
  }
}

TEST(OggMuxer, DropsABatchWithAnUnusablePacketWithoutAGap) {
  // Each batch begins with a good packet, to show that one bad packet discards the whole batch.
  // 65025 bytes would need 256 lacing values, one more than a page holds.
  const std::vector<Packet> bad_batches[] = {
      {packet(80), packet(65025)},
      {packet(80), Packet{}},
      {packet(80), Packet{0x4B}},  // a frame count that needs a byte the packet lacks
  };
  for (const auto& bad : bad_batches) {
    OggMuxer m = muxer();
    std::vector<OutgoingMessage> out;
    m.push_packets(0, bad, out);
    ASSERT_EQ(out.size(), 3u);  // the first vad and the headers stay
    EXPECT_EQ(m.granule(), 0u);
    EXPECT_EQ(m.sequence(), 2u);
    EXPECT_EQ(m.take_packet_count(), 0u);

    // The next batch gets the sequence and granule the dropped one would have had, so a reader
    // sees no missing page.
    const auto next = push_chunk(m, 100);
    EXPECT_EQ(next.sequence, 2);
    EXPECT_EQ(next.granule, 4800);
  }
}

TEST(OggMuxer, NoPacketsQueueNothingAtAll) {
  OggMuxer m = muxer();
  std::vector<OutgoingMessage> out;
  // A push without packets must not open the stream either: no speaking state and no headers are
  // queued.
  m.push_packets(0, {}, out);
  EXPECT_TRUE(out.empty());
  m.push_item(Audio{{}, 0}, out);
  EXPECT_TRUE(out.empty());
}

// The vad messages of a sequence of items, with the session offset 1500 added.
TEST(OggMuxer, VadMessagesFollowTheSpeechMarks) {
  struct Row {
    const char* name;
    bool speaking_at_live;
    std::vector<EncodedItem> items;
    std::vector<std::string> vads;
  };
  const Audio chunk0{packets(5, 80), 0};
  const Audio chunk100{packets(5, 80), 100};
  // A message is queued only when the state differs from the one last reported, and the first
  // audio reports the current state at its own start. So an end after a silent opening adds
  // nothing, and a start that comes first replaces the opening message.
  const Row rows[] = {
      {"audio first", false, {chunk0, SpeechStart{100}, chunk100, SpeechEnd{200}},
       {vad(false, 1500), vad(true, 1600), vad(false, 1700)}},
      {"a start before any audio", false, {SpeechStart{0}, chunk0}, {vad(true, 1500)}},
      {"an end with no reported start", false, {chunk0, SpeechEnd{100}}, {vad(false, 1500)}},
      {"a repeated start", false, {SpeechStart{0}, chunk0, SpeechStart{100}}, {vad(true, 1500)}},
      {"live during speech", true, {chunk100, SpeechEnd{200}}, {vad(true, 1600), vad(false, 1700)}},
      {"live during speech, a mark first", true, {SpeechStart{100}, chunk100}, {vad(true, 1600)}},
  };
  for (const Row& r : rows) {
    OggMuxer m = muxer();
    // Set before the first item, because the opening message reports this state.
    m.set_speaking(r.speaking_at_live);
    std::vector<OutgoingMessage> out;
    for (const auto& item : r.items) m.push_item(item, out);
    std::vector<std::string> vads;
    for (const auto& msg : out) {
      if (const auto t = text_of(msg)) vads.push_back(*t);
    }
    EXPECT_EQ(vads, r.vads) << r.name;
  }
}

TEST(OggMuxer, TheOffsetTimeSaturatesInsteadOfWrapping) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  OggMuxer m = muxer(max - 10);
  std::vector<OutgoingMessage> out;
  // max - 10 + 5 still fits and gives max - 5. Adding 100 would wrap round to 89, so the result
  // stays at max.
  m.push_item(SpeechStart{5}, out);
  m.push_item(SpeechEnd{100}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*text_of(out[0]), vad(true, max - 5));
  EXPECT_EQ(*text_of(out[1]), vad(false, max));
}

TEST(OggMuxer, AMarkIsQueuedAfterTheAudioPushedBeforeIt) {
  OggMuxer m = muxer();
  std::vector<OutgoingMessage> out;
  m.push_item(Audio{packets(5, 80), 0}, out);
  m.push_item(SpeechStart{100}, out);
  // Four messages open the stream with the audio and the mark comes fifth, so a client receives
  // the sound before the change that follows it.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<BinaryMessage>(out[3]));
  ASSERT_TRUE(text_of(out[4]).has_value());
  EXPECT_EQ(*text_of(out[4]), vad(true, 1600));
}

TEST(OggMuxer, AListenerOnlyFollowsTheSpeakingFlag) {
  OggMuxer m = muxer();
  m.track_speaking(SpeechStart{0});
  EXPECT_TRUE(m.speaking());
  // Audio leaves the flag as it is; only the marks move it.
  m.track_speaking(Audio{packets(5, 80), 0});
  EXPECT_TRUE(m.speaking());
  m.track_speaking(SpeechEnd{100});
  EXPECT_FALSE(m.speaking());
  // Tracking has no output queue and leaves the stream unopened, so a later push can still start
  // it from page 0.
  EXPECT_EQ(m.sequence(), 0u);
  EXPECT_EQ(m.take_packet_count(), 0u);
}

TEST(OggMuxer, EachConnectionStartsAFreshStream) {
  std::set<std::uint32_t> serials;
  for (int i = 0; i < 64; ++i) serials.insert(draw_serial());
  // Random 32-bit serials may repeat by chance, so up to three duplicates among the 64 draws are
  // tolerated.
  EXPECT_GT(serials.size(), 60u);

  OggMuxer first("v", 16000, 312, 0);
  OggMuxer second("v", 16000, 312, 0);
  EXPECT_NE(first.serial(), second.serial());
  std::vector<OutgoingMessage> a, b;
  first.push_packets(0, packets(5, 80), a);
  first.push_packets(100, packets(5, 80), a);
  second.push_packets(200, packets(5, 80), b);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(*text_of(b[0]), vad(false, 200));
  EXPECT_EQ(pages_of(b[1])[0].sequence, 0);
  // The granule counts this muxer's own samples from zero: neither the start at 200 ms nor the two
  // pushes into the first muxer show in it.
  EXPECT_EQ(pages_of(b[3])[0].granule, 4800);
  EXPECT_EQ(pages_of(b[3])[0].serial, second.serial());
}

}  // namespace
}  // namespace vl::encode
