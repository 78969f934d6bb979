/*
 * Pins the exact error and event texts of the capture types, and checks that a handle going out of
 * scope stops its thread and waits for it.
 */
#include "vl/capture/types.hpp"

#include <gtest/gtest.h>

#include "vl/capture/device_layer.hpp"

namespace vl::capture {
namespace {

TEST(CaptureTypes, ErrorTextsArePrefixPlusMessage) {
  struct Row {
    CaptureError error;
    const char* text;
  };
  const Row rows[] = {
      {CaptureError::no_device("no default input"), "no device: no default input"},
      {CaptureError::backend("capture thread ended"), "audio backend: capture thread ended"},
      {CaptureError::format("0 Hz, 2 channels"), "format: 0 Hz, 2 channels"},
      {CaptureError::io("Resource temporarily unavailable"), "io: Resource temporarily unavailable"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

TEST(CaptureTypes, EveryEventNamesItsSource) {
  EXPECT_EQ(source_text(CaptureSource::Mic), "Mic");
  EXPECT_EQ(source_text(CaptureSource::System), "System");
  EXPECT_EQ(event_source(Stopped{CaptureSource::System}), CaptureSource::System);
  EXPECT_EQ(event_source(Samples{CaptureSource::Mic, {1}}), CaptureSource::Mic);
  EXPECT_EQ(event_source(Failed{CaptureSource::System, "x"}), CaptureSource::System);
}

// A message given with the condition replaces the built-in sentence entirely; the sentence is used
// only when the optional is empty.
TEST(CaptureTypes, StreamErrorTextIsMessageElseSentence) {
  const StreamError lost{StreamCondition::DeviceNotAvailable, std::nullopt};
  const StreamError other{StreamCondition::Other, std::nullopt};
  const StreamError busy{StreamCondition::DeviceBusy, "held by another program"};
  EXPECT_EQ(lost.text(), "The requested audio device is not available. It may have been disconnected.");
  EXPECT_EQ(other.text(), "An error occurred.");
  EXPECT_EQ(busy.text(), "held by another program");
}

TEST(CaptureTypes, ReleasedHandleStopsAndJoinsItsThread) {
  auto [tx, rx] = make_channel<CaptureControl>();
  std::optional<CaptureControl> got;
  {
    // The outer tx stays alive, so closure cannot end recv(): the thread finishes only if the
    // handle's destructor sends a message. Reading got after the scope needs no lock, because the
    // destructor has joined the thread by then.
    CaptureHandle handle(tx, std::thread([&got, rx = std::move(rx)]() mutable { got = rx.recv(); }));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, CaptureControl::Stop);
}

}  // namespace
}  // namespace vl::capture
