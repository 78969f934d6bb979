/*
 * Checks signatures in minisign's text format with OpenSSL's Ed25519. SignatureCheck::begin parses
 * the signature and compares its key id before the file is looked at, update takes the file in
 * pieces of any size, and finish verifies first the file and then the trusted comment, which it
 * hands back. The check keeps its progress in one State, so updates must come in file order and
 * finish is for one call at the end: it closes the hash and moves the comment out.
 * verify_signature runs the same three steps over a file already in memory.
 */
#include "vl/updater/signature.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace vl::updater {

namespace {

// These sizes are the layout of the decoded blobs, in this order: algorithm, key id, then key or
// signature. A public key is therefore 2 + 8 + 32 = 42 bytes and a file signature 2 + 8 + 64 = 74.
constexpr std::size_t kAlgorithm = 2;
constexpr std::size_t kKeyId = 8;
constexpr std::size_t kEdKey = 32;
constexpr std::size_t kEdSignature = 64;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Gives -1 for characters outside the alphabet. '=' is among them, so base64_decode has to handle
// valid padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text file, each without its line end ("\n" or "\r\n"); the last may lack one.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A line end at the very end adds no empty line: "a\nb\n" gives two lines, because nothing is
  // left after the second one is cut off.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Undoes the outer of two base64 layers. Keys and signatures are configured as base64 of a whole
// text file, and the lines inside that file hold base64 again.
std::optional<std::string> decoded_text(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A failed setup also returns false, so callers cannot tell it from a bad signature. No digest is
// named in the init call because Ed25519 does its own hashing, which is also why the message must
// be passed whole.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

// Strict decoding: whitespace, missing padding and misplaced padding are refused. Empty text is
// valid and gives zero bytes, so callers must check the size of the result.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only in the last two places of the last group. Elsewhere '=' falls through
      // to base64_value, which refuses it, as in "Y===".
      if (c == '=' && last && j >= 2) {
        ++padding;
        v[j] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[j] = base64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, cut into up to three bytes. "YWI=" has the values 24, 22, 8
    // and a padded 0, so n is 0x616200; one padding character drops the last byte and leaves "ab".
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view configured) {
  auto text = decoded_text(configured);
  if (!text) return std::unexpected(std::string(kNotAKey));
  auto l = lines(*text);
  if (l.size() != 2 || !l[0].starts_with(kUntrusted)) return std::unexpected(std::string(kNotAKey));
  auto raw = base64_decode(l[1]);
  // The size is tested before the algorithm bytes are read, and it also keeps both copies below
  // inside the 42 bytes.
  if (!raw || raw->size() != kAlgorithm + kKeyId + kEdKey || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string(kNotAKey));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + kAlgorithm, kKeyId);
  std::memcpy(key.key.data(), raw->data() + kAlgorithm + kKeyId, kEdKey);
  return key;
}

// Defined here, above the moves and the destructor, because unique_ptr needs the complete type to
// delete it. A null hash means the plain form, unless failed is set.
struct SignatureCheck::State {
  PublicKey key;
  std::array<std::uint8_t, kEdSignature> signature{};
  std::array<std::uint8_t, kEdSignature> global{};
  std::string comment;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash;  // the prehashed form
  std::vector<std::uint8_t> file;                // the plain form
  bool failed = false;
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

std::expected<SignatureCheck, std::string> SignatureCheck::begin(const PublicKey& key, std::string_view signature) {
  auto text = decoded_text(signature);
  if (!text) return std::unexpected(std::string(kNotASignature));
  auto l = lines(*text);
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) {
    return std::unexpected(std::string(kNotASignature));
  }
  auto raw = base64_decode(l[1]);
  auto global = base64_decode(l[3]);
  if (!raw || raw->size() != kAlgorithm + kKeyId + kEdSignature || !global || global->size() != kEdSignature) {
    return std::unexpected(std::string(kNotASignature));
  }
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's own bytes. The case of the
  // second letter decides which path update and finish take.
  const bool prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
  const bool plain = (*raw)[0] == 'E' && (*raw)[1] == 'd';
  if (!prehashed && !plain) return std::unexpected(std::string(kNotASignature));
  // The key id proves nothing by itself; it lets a signature by a different key be reported as
  // such, not as an altered file.
  if (std::memcmp(raw->data() + kAlgorithm, key.key_id.data(), kKeyId) != 0) return std::unexpected(std::string(kOtherKey));

  auto state = std::make_unique<State>();
  state->key = key;
  std::memcpy(state->signature.data(), raw->data() + kAlgorithm + kKeyId, kEdSignature);
  std::memcpy(state->global.data(), global->data(), kEdSignature);
  // The prefix is cut off because the global signature covers just the text after it. The comment
  // is unproven until finish has checked it.
  state->comment = std::string(l[2].substr(kTrusted.size()));
  if (prehashed) {
    state->hash.reset(EVP_MD_CTX_new());
    // A hash that cannot be set up does not fail begin. The flag makes update ignore its pieces
    // and finish refuse the file.
    state->failed = !state->hash || EVP_DigestInit_ex(state->hash.get(), EVP_blake2b512(), nullptr) != 1;
  }
  return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::span<const std::uint8_t> piece) {
  State& s = *state_;
  if (s.failed || piece.empty()) return;
  if (s.hash) {
    s.failed = EVP_DigestUpdate(s.hash.get(), piece.data(), piece.size()) != 1;
    return;
  }
  // The plain form needs the whole message at once, so the file is collected in memory.
  s.file.insert(s.file.end(), piece.begin(), piece.end());
}

std::expected<std::string, std::string> SignatureCheck::finish() {
  State& s = *state_;
  if (s.failed) return std::unexpected(std::string(kFileAltered));
  std::array<std::uint8_t, 64> digest{};
  // The span refers to either s.file or the local digest, and both outlive the verification.
  std::span<const std::uint8_t> message = s.file;
  if (s.hash) {
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(s.hash.get(), digest.data(), &length) != 1 || length != digest.size()) {
      return std::unexpected(std::string(kFileAltered));
    }
    message = digest;
  }
  if (!ed25519_verify(s.key, s.signature, message)) return std::unexpected(std::string(kFileAltered));
  // The second signature covers the 64 bytes of the first followed by the comment, which ties the
  // comment to this very file signature.
  std::vector<std::uint8_t> signed_comment(s.signature.begin(), s.signature.end());
  signed_comment.insert(signed_comment.end(), s.comment.begin(), s.comment.end());
  if (!ed25519_verify(s.key, s.global, signed_comment)) return std::unexpected(std::string(kCommentAltered));
  return std::move(s.comment);
}

std::expected<std::string, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                                         std::span<const std::uint8_t> file) {
  auto check = SignatureCheck::begin(key, signature);
  if (!check) return std::unexpected(std::move(check.error()));
  check->update(file);
  return check->finish();
}

}  // namespace vl::updater
