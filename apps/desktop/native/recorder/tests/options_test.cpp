/*
 * Passes JSON texts through the JSON reader and then read_capture_options, and checks either the
 * options that come out or the exact error text. Options may come as an object or as an array read
 * by position, and both forms are covered. The last test holds the error texts to masking the
 * session token, including when it was put in another field's place.
 */
#include "vl/recorder/options.hpp"

#include <gtest/gtest.h>

#include "vl/json/reader.hpp"

namespace vl::recorder {
namespace {

// `text` must be well-formed JSON, since the errors under test come from the second step, not from
// the parse. The result is used after the document is gone.
std::expected<CaptureOptions, std::string> read(std::string_view text) {
  auto doc = json::read(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return read_capture_options(doc->root());
}

// The four required texts, shared so that an object row spells out just the venue, the microphone
// and what it varies.
constexpr std::string_view kTexts = R"("sessionUrl":"wss://s/v1","sessionToken":"T0k3n","lectureId":"L","sessionId":"S")";

// `extra` follows the last text directly, so it begins with a comma, as in `,"venue":"room"`.
std::string object(std::string_view extra) { return "{" + std::string(kTexts) + std::string(extra) + "}"; }

TEST(CaptureOptionsReader, ReadsTheObjectForm) {
  // Three spellings of the same options: keys may be missing or null, a choice may be a map of its
  // name to null, and an unknown field such as "other" is ignored.
  for (std::string extra : {R"(,"venue":"room","microphone":"built-in")",
                            R"(,"venue":"room","microphone":"built-in","keys":null)",
                            R"(,"venue":{"room":null},"microphone":{"built-in":null},"other":[1])"}) {
    auto o = read(object(extra));
    ASSERT_TRUE(o.has_value()) << extra << ": " << o.error();
    EXPECT_EQ(o->venue, Venue::Room);
    EXPECT_EQ(o->microphone, Microphone(MicrophonePreset::BuiltIn));
    EXPECT_EQ(o->session_url, "wss://s/v1");
    EXPECT_EQ(o->session_token, "T0k3n");
    EXPECT_EQ(o->lecture_id, "L");
    EXPECT_EQ(o->session_id, "S");
    EXPECT_FALSE(o->keys.has_value());
  }
  // The device's extra "label" is ignored even with a number in it, and the venue comes twice to
  // show which one counts.
  auto device = read(object(R"(,"venue":"video-call","microphone":{"label":1,"deviceId":"USB Mic"},)"
                            R"("keys":{"assist":"Alt+F4"},"venue":"room")"));
  ASSERT_TRUE(device.has_value()) << device.error();
  EXPECT_EQ(device->venue, Venue::Room) << "a repeated key keeps its last value";
  EXPECT_EQ(device->microphone, Microphone(MicrophoneDevice{"USB Mic"}));
  ASSERT_TRUE(device->keys.has_value());
  EXPECT_EQ(device->keys->assist, "Alt+F4");
  // A chord left out of the keys object reads as an empty text, not as an error.
  EXPECT_EQ(device->keys->tuck, "");
}

TEST(CaptureOptionsReader, ReadsTheArrayForm) {
  // By position: venue, microphone, four texts, then the keys. The seventh element may be left out
  // or null.
  auto six = read(R"(["room","default","u","t","l","s"])");
  ASSERT_TRUE(six.has_value()) << six.error();
  EXPECT_EQ(six->microphone, Microphone(MicrophonePreset::Default));
  EXPECT_FALSE(six->keys);
  auto seven = read(R"(["video-call",{"deviceId":"D"},"u","t","l","s",["Mod+F5","Alt+F4"]])");
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_EQ(seven->venue, Venue::VideoCall);
  // The keys have an array form as well, in which the tuck chord comes second.
  EXPECT_EQ(seven->keys->tuck, "Alt+F4");
  EXPECT_TRUE(read(R"(["room","default","","","","",null])").has_value()) << "empty texts pass";
}

TEST(CaptureOptionsReader, RefusesWithTheReadersMessages) {
  struct Row {
    std::string text;
    std::string message;
  };
  // Rows that break several rules fix which one is told. The object without venue and sessionId
  // names the venue alone, and a bad value is told ahead of fields that are missing. Five elements
  // are too few although six would do; the message still speaks of 7.
  const Row rows[] = {
      {object(R"(,"venue":"room","microphone":"Built-in")"), "data did not match any variant of untagged enum Microphone"},
      {object(R"(,"venue":"room","microphone":{"deviceId":5})"), "data did not match any variant of untagged enum Microphone"},
      {object(R"(,"venue":"lecture","microphone":"default")"), "unknown variant `lecture`, expected `room` or `video-call`"},
      {object(R"(,"venue":{"room":null,"x":1},"microphone":"default")"), "invalid value: map, expected map with a single key"},
      {object(R"(,"venue":7,"microphone":"default")"), "invalid type: integer `7`, expected string or map"},
      {R"({"microphone":"default","sessionUrl":"u","sessionToken":"t","lectureId":"l"})", "missing field `venue`"},
      {object(R"(,"venue":"room")"), "missing field `microphone`"},
      // The first bad value by sorted key: "lectureId" sorts before "venue".
      {R"({"venue":1,"lectureId":false})", "invalid type: boolean `false`, expected a string"},
      {object(R"(,"venue":"room","microphone":"default","keys":"Mod+F5")"),
       "invalid type: string \"Mod+F5\", expected struct LectureKeys"},
      {object(R"(,"venue":"room","microphone":"default","keys":{"assist":1})"),
       "invalid type: integer `1`, expected a string"},
      {R"(["room","default","u","t","l"])", "invalid length 5, expected struct CaptureOptions with 7 elements"},
      {R"(["room","default","u","t","l","s",null,1])", "invalid length 8, expected fewer elements in array"},
      {R"("room")", "invalid type: string \"room\", expected struct CaptureOptions"},
      {"null", "invalid type: null, expected struct CaptureOptions"},
  };
  for (const auto& row : rows) {
    auto o = read(row.text);
    ASSERT_FALSE(o.has_value()) << row.text;
    EXPECT_EQ(o.error(), row.message) << row.text;
  }
}

TEST(CaptureOptionsReader, NeverShowsTheSessionToken) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The token is masked wherever its text turns up, even inside a longer string:
  // "Mod+s3cr3t-token" becomes "Mod+***". In the first row the token's own place holds "room", so
  // matching against that value would not find the real one. A number given as the token is told
  // by its type alone, while other fields show the number.
  const Case cases[] = {
      // The token and the venue swapped in the array form: no string is shown there.
      {R"(["s3cr3t-token","default","u","room","l","s"])", "unknown variant `***`, expected `room` or `video-call`"},
      {R"(["room","default","u","s3cr3t-token","l","s","s3cr3t-token"])",
       "invalid type: string \"***\", expected struct LectureKeys"},
      {R"({"venue":"s3cr3t-token","sessionToken":"s3cr3t-token"})",
       "unknown variant `***`, expected `room` or `video-call`"},
      {R"({"sessionToken":12345678})", "invalid type: integer, expected a string"},
      // The token where a choice's key goes, in both forms.
      {R"({"venue":{"s3cr3t-token":null},"sessionToken":"s3cr3t-token"})",
       "unknown variant `***`, expected `room` or `video-call`"},
      {R"([{"s3cr3t-token":null},"default","u","s3cr3t-token","l","s"])",
       "unknown variant `***`, expected `room` or `video-call`"},
      {R"({"keys":"Mod+s3cr3t-token","sessionToken":"s3cr3t-token"})",
       "invalid type: string \"Mod+***\", expected struct LectureKeys"},
  };
  for (const auto& c : cases) {
    auto o = read(c.text);
    ASSERT_FALSE(o.has_value()) << c.text;
    EXPECT_EQ(o.error(), c.message) << c.text;
    // Separate from the exact comparison, so that editing an expected message cannot let part of a
    // token in.
    EXPECT_EQ(o.error().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(o.error().find("12345678"), std::string::npos);
  }
}

}  // namespace
}  // namespace vl::recorder
