#pragma once
// Finding and fetching an update: the manifest from the configured endpoints, the release for this
// platform offered only when it is newer than the running version and served over https, and its
// file downloaded within bounds and verified against the configured key while it arrives. Nothing
// that fails a check leaves the updater.
//
// Threading: check() and download() block their caller (the runtime's blocking pool); any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl/updater/fetch.hpp"
#include "vl/updater/manifest.hpp"

namespace vl::updater {

using namespace std::chrono_literals;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // as the configuration holds it
  std::string running_version;
  std::string platform{platform_key()};
  FetchLimits manifest{64 * 1024, 30s, 60s};
  FetchLimits artifact{512ull << 20, 30s, 30min};
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::unique_ptr<Fetcher> fetcher);

  // The release to offer, none when the manifest names nothing newer, or the refusal's text.
  std::expected<std::optional<Release>, std::string> check();
  // The release's file once it carries a good signature by the configured key.
  std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  std::unique_ptr<Fetcher> fetcher_;
};

}  // namespace vl::updater
