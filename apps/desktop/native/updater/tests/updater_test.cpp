// The updater's download over a fetcher that serves files from memory: a verified file is kept only
// when the file name its signature carries belongs to the release the manifest offers.

#include "vl/updater/updater.hpp"

#include <gtest/gtest.h>

#include <map>

#include "premade_keys.hpp"
#include "vl/updater/signature.hpp"

namespace vl::updater {
namespace {

using testing::PremadeKeys;

// Stands in for the network. It ignores the limits and hands over the file in one piece, and an
// unknown address gets the refusal of a server that answered 404.
class MemoryFetcher final : public Fetcher {
 public:
  // less<> lets find take the string_view address without building a string from it.
  std::map<std::string, std::string, std::less<>> files;
  std::expected<void, std::string> get(std::string_view url, const FetchLimits&, const PieceSink& sink) override {
    auto it = files.find(url);
    if (it == files.end()) return std::unexpected(std::string(kServerAnswered) + "404");
    sink(std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
    return {};
  }
};

TEST(Updater, TheSignedFileNameBindsTheFileToItsRelease) {
  PremadeKeys keys;
  ASSERT_TRUE(keys.ready());
  const std::string bytes = "the program as built";
  struct Row {
    std::string what;
    std::string comment;  // the trusted comment the file was signed with
    std::string version;  // what the manifest says
    std::string url;      // where the manifest says the file is
    std::string refusal;  // empty: the file is kept
  };
  const std::string base = "https://updates.test/v/";
  // Two different refusals are at work. kOtherFile means that the signed name is not the file name
  // in the address; kNotItsName means that those two agree but the name does not fit the
  // manifest's version and platform. The 0.1.340 row would pass if the version were compared as a
  // mere prefix. A comment without "file:" binds nothing, so any address is kept. In the last two
  // rows the query is ignored and %2B is read as '+' before names are compared.
  const std::vector<Row> rows = {
      {"an older build under a newer manifest", "timestamp:1\tfile:velmora-0.1.33-linux-x86_64", "0.1.34",
       base + "velmora-0.1.34-linux-x86_64", std::string(kOtherFile) + "velmora-0.1.33-linux-x86_64"},
      {"an older build under its own name", "timestamp:1\tfile:velmora-0.1.33-linux-x86_64", "0.1.34",
       base + "velmora-0.1.33-linux-x86_64", std::string(kNotItsName) + "velmora-0.1.33-linux-x86_64"},
      {"a version that only begins the name's", "timestamp:1\tfile:velmora-0.1.340-linux-x86_64", "0.1.34",
       base + "velmora-0.1.340-linux-x86_64", std::string(kNotItsName) + "velmora-0.1.340-linux-x86_64"},
      {"another platform's file", "timestamp:1\tfile:velmora-0.1.34-windows-x86_64.exe", "0.1.34",
       base + "velmora-0.1.34-linux-x86_64", std::string(kOtherFile) + "velmora-0.1.34-windows-x86_64.exe"},
      {"another platform's file under its own name", "timestamp:1\tfile:velmora-0.1.34-windows-x86_64.exe",
       "0.1.34", base + "velmora-0.1.34-windows-x86_64.exe",
       std::string(kNotItsName) + "velmora-0.1.34-windows-x86_64.exe"},
      {"a comment that names no file", "velmora 0.1.34", "0.1.34", base + "anything", ""},
      {"the matching name", "timestamp:1\tfile:velmora-0.1.34-linux-x86_64\thashed", "0.1.34",
       base + "velmora-0.1.34-linux-x86_64?token=1", ""},
      {"an escaped name", "timestamp:1\tfile:velmora-0.1.34+b7-linux-x86_64.tar.gz", "0.1.34+b7",
       base + "velmora-0.1.34%2Bb7-linux-x86_64.tar.gz", ""},
  };
  // The name check works on the proven comment, so both signature forms must give the same
  // outcome.
  for (bool prehashed : {true, false}) {
    for (const auto& row : rows) {
      auto fetcher = std::make_unique<MemoryFetcher>();
      // Stored under the complete address, query and escapes included, because download passes
      // release.url to the fetcher unchanged.
      fetcher->files[row.url] = bytes;
      UpdaterSettings settings;
      settings.pubkey = keys.configured_key();
      // Older than all the versions in the rows, so download does not refuse at the offer check
      // and gets as far as the signed name. No endpoints are set, since download does not use
      // them.
      settings.running_version = "0.1.33";
      settings.platform = "linux-x86_64";
      Updater updater(std::move(settings), std::move(fetcher));
      Release release{row.version, "", "", row.url, keys.sign(bytes, row.comment, prehashed)};
      // An empty signature would also make download fail, but for a reason that has nothing to do
      // with the row.
      ASSERT_FALSE(release.signature.empty()) << row.what;
      auto got = updater.download(release);
      if (row.refusal.empty()) {
        ASSERT_TRUE(got) << row.what << ": " << got.error();
        EXPECT_EQ(std::string(got->begin(), got->end()), bytes) << row.what;
      } else {
        ASSERT_FALSE(got) << row.what;
        // The whole text is compared, so a refusal must also name the signed file.
        EXPECT_EQ(got.error(), row.refusal) << row.what;
      }
    }
  }
}

}  // namespace
}  // namespace vl::updater
