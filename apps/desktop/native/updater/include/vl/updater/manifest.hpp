#pragma once
// The update manifest and the rules for offering what it names:
//   {"version": "0.1.34", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 signature file>"}}}
// A release is offered only when its version is greater than the running one (semantic versions,
// so an old signed build cannot come back as an update) and its file is served over https.
//
// Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::updater {

inline constexpr std::string_view kNotAManifest = "the update manifest cannot be read: ";
inline constexpr std::string_view kNoRelease = "the update manifest has no release for ";
inline constexpr std::string_view kNotNewer = "the update is not newer than this version: ";
inline constexpr std::string_view kNotHttps = "the update's address is not https: ";
inline constexpr std::string_view kOtherFile = "the update's signature is for another file: ";
inline constexpr std::string_view kNotItsName = "the update's file is not named for its version and platform: ";

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  bool operator==(const Release&) const = default;
};

// "<os>-<arch>" of this build, the key of its release in the manifest.
std::string_view platform_key();

std::expected<Release, std::string> read_manifest(std::string_view json, std::string_view platform);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // empty: a release
  std::strong_ordering operator<=>(const SemVer& o) const;
  bool operator==(const SemVer& o) const { return (*this <=> o) == 0; }
};
std::optional<SemVer> parse_semver(std::string_view text);

// Whether `version` is a semantic version greater than `running` (false when either is none).
bool newer_than(std::string_view version, std::string_view running);

// Whether `release` may be offered to a program running `running`; the refusal's text otherwise.
std::expected<void, std::string> may_offer(const Release& release, std::string_view running);

// The manifest is not signed, the file is: a verified trusted comment that names the signed file
// ("file:<name>" among its tab-separated fields, as the signing tool writes it by default) binds
// the file to its release. That name must be the last segment of the release's address, and the
// segment must carry the release's version and `platform` (as in "velmora-0.1.34-linux-x86_64"),
// so that neither an older signed build nor another platform's file passes under this manifest.
// A comment that names no file is accepted: such a release is not protected against a rollback.
std::expected<void, std::string> check_signed_name(std::string_view trusted_comment, const Release& release,
                                                   std::string_view platform);

}  // namespace vl::updater
