/*
 * Reads the update manifest and decides whether its release may be offered and whether a signed
 * file belongs to it. read_manifest() picks one platform's entry and checks only that the needed
 * texts are there. may_offer() then judges version and address, with parse_semver() and the
 * ordering of SemVer beneath it. check_signed_name() comes last, since it needs the trusted
 * comment of a verified signature. The functions share no state, and refusals are returned as text
 * that starts with one of the header's constants.
 */
#include "vl/updater/manifest.hpp"

#include <charconv>
#include <tuple>

#include "vl/json/reader.hpp"

namespace vl::updater {

namespace {

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Refuses leading zeros ("01", though "0" is fine) and numbers that do not fit 64 bits, which
// from_chars reports as an error rather than wrapping.
bool numeric_part(std::string_view s, std::uint64_t& out) {
  if (!digits_only(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty fields are kept, and an empty text gives one empty field. That is how "1.0.0-" and "1..0"
// come to be refused by the checks on each part. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Takes the first member that has both the key and a string value; one of another kind is passed
// over as if absent. The value must be an object.
std::optional<std::string> text_member(json::Value object, std::string_view key) {
  for (auto [k, v] : object.members()) {
    if (k == key && v.kind() == json::Kind::string) return std::string(v.as_string());
  }
  return std::nullopt;
}

std::optional<json::Value> object_member(json::Value object, std::string_view key) {
  for (auto [k, v] : object.members()) {
    if (k == key && v.kind() == json::Kind::object) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<Release, std::string> read_manifest(std::string_view text, std::string_view platform) {
  // Keeps the parsed document in scope while its values are read; the texts stored in the release
  // are copies.
  auto doc = json::read(text);
  if (!doc) return std::unexpected(std::string(kNotAManifest) + doc.error());
  json::Value root = doc->root();
  if (root.kind() != json::Kind::object) return std::unexpected(std::string(kNotAManifest) + "not an object");
  Release r;
  auto version = text_member(root, "version");
  if (!version) return std::unexpected(std::string(kNotAManifest) + "no version");
  r.version = *version;
  r.notes = text_member(root, "notes").value_or("");
  r.pub_date = text_member(root, "pub_date").value_or("");
  auto platforms = object_member(root, "platforms");
  // A manifest without a "platforms" object and one that lacks this platform end in the same
  // refusal.
  auto mine = platforms ? object_member(*platforms, platform) : std::nullopt;
  if (!mine) return std::unexpected(std::string(kNoRelease) + std::string(platform));
  auto url = text_member(*mine, "url");
  auto signature = text_member(*mine, "signature");
  if (!url || !signature) return std::unexpected(std::string(kNotAManifest) + "no url or signature for " + std::string(platform));
  r.url = *url;
  r.signature = *signature;
  return r;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata goes first because it may hold a "-" that starts no pre-release, as in
  // "1.0.0+a-b". It is checked but not stored, so versions that differ only there are equal and
  // neither updates the other.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto b : split(text.substr(plus + 1), '.')) {
      if (!identifier(b)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // Only the first dash divides: "1.0.0-a-b" has the single pre-release part "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto p : split(text.substr(dash + 1), '.')) {
      if (!identifier(p) || (digits_only(p) && p.size() > 1 && p[0] == '0')) return std::nullopt;
      v.pre.emplace_back(p);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3 || !numeric_part(core[0], v.major) || !numeric_part(core[1], v.minor) ||
      !numeric_part(core[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

// Equality is defined through this operator too, so a change here changes both.
std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A pre-release comes before its release.
  if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
  if (pre.empty()) return std::strong_ordering::greater;
  if (o.pre.empty()) return std::strong_ordering::less;
  // Parts are compared pairwise until one differs: rc.2 comes before rc.10, because "rc" ties and
  // then one digit is shorter than two.
  for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    const bool a_num = digits_only(pre[i]), b_num = digits_only(o.pre[i]);
    if (a_num && b_num) {
      // Compared as text, so a number of any length works without overflow.
      if (auto c = pre[i].size() <=> o.pre[i].size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = pre[i] <=> o.pre[i]; c != 0) return c;
      continue;
    }
    // A numeric part sorts before one with letters: 1.0.0-1 is less than 1.0.0-alpha.
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = pre[i] <=> o.pre[i]; c != 0) return c;
  }
  // All shared parts are equal, so the longer list is greater: rc comes before rc.1.
  return pre.size() <=> o.pre.size();
}

bool newer_than(std::string_view version, std::string_view running) {
  auto offered = parse_semver(version);
  auto current = parse_semver(running);
  // The core numbers compare by value, so 0.1.34 is newer than 0.1.9; an equal version is not
  // newer.
  return offered && current && *offered > *current;
}

std::expected<void, std::string> may_offer(const Release& release, std::string_view running) {
  if (!newer_than(release.version, running)) return std::unexpected(std::string(kNotNewer) + release.version);
  // Matches lower case only, which is narrower than read_https_target().
  if (!release.url.starts_with("https://")) return std::unexpected(std::string(kNotHttps) + release.url);
  return {};
}

namespace {

// The file name the trusted comment gives, if it gives one.
std::optional<std::string_view> signed_file_name(std::string_view comment) {
  // The first "file:" field counts. An empty name after it is still a name, so it is checked
  // rather than treated as missing.
  for (auto field : split(comment, '\t')) {
    if (field.starts_with("file:")) return field.substr(5);
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last segment of the address's path, its %XX escapes decoded; none when one is broken.
std::optional<std::string> last_segment(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // Without this, an address with no path would give its host as the file name, taken from after
  // the slashes of "://". Now it gives an empty segment.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The segment is cut before decoding, so an escaped slash (%2F) stays part of the name.
  auto slash = url.rfind('/');
  std::string_view raw = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must lie inside the segment: "%4" at the end is refused, while "%41" becomes
    // "A".
    if (i + 2 >= raw.size() || hex_value(raw[i + 1]) < 0 || hex_value(raw[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
    i += 2;
  }
  return out;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `word` stands in `text` on its own: no letter or digit right before or after it, so that
// "0.1.3" is not found in "velmora-0.1.34".
bool has_word(std::string_view text, std::string_view word) {
  // An empty word would be found in every text, so an empty version or platform fails here.
  if (word.empty()) return false;
  // Goes on after a hit with a bad neighbour: in "10.1.3-0.1.3" the first "0.1.3" follows a 1 and
  // fails, the second stands alone and counts.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    if ((at == 0 || !alnum(text[at - 1])) && (end == text.size() || !alnum(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_signed_name(std::string_view trusted_comment, const Release& release,
                                                   std::string_view platform) {
  auto name = signed_file_name(trusted_comment);
  if (!name) return {};
  auto segment = last_segment(release.url);
  // The signed name is compared byte for byte with the decoded segment, so an escape in the
  // address does no harm but a difference in case refuses the file.
  if (!segment || *segment != *name) return std::unexpected(std::string(kOtherFile) + std::string(*name));
  // For version 0.1.34 a file named "velmora-0.1.33-linux-x86_64" is refused here, even though
  // address and comment agree on it.
  if (!has_word(*segment, release.version) || !has_word(*segment, platform)) {
    return std::unexpected(std::string(kNotItsName) + *segment);
  }
  return {};
}

}  // namespace vl::updater
