#pragma once
// Update signatures in the minisign format: the public key as the configuration holds it (base64 of
// the two-line key file: an untrusted comment, then base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key), and the signature as the manifest holds it (base64 of the four-line
// signature file: untrusted comment, base64 of algorithm, key id and the 64-byte signature,
// trusted comment, base64 of the 64-byte global signature over signature and trusted comment).
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash. Verified with OpenSSL.
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::updater {

inline constexpr std::string_view kNotAKey = "the update key cannot be read";
inline constexpr std::string_view kNotASignature = "the update's signature cannot be read";
inline constexpr std::string_view kOtherKey = "the update is signed with another key";
inline constexpr std::string_view kFileAltered = "the update's signature does not match its file";
inline constexpr std::string_view kCommentAltered = "the update's trusted comment does not match its signature";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Standard base64 with its padding; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::expected<PublicKey, std::string> read_public_key(std::string_view configured);

// Checks a file against its signature while the file's bytes arrive, so a download is verified as
// it is read. The prehashed form hashes each piece and keeps nothing; the plain form signs the file
// itself, so its bytes are kept until finish(). Move-only; one thread at a time.
class SignatureCheck {
 public:
  // The refusal's text when the signature cannot be read or names another key.
  static std::expected<SignatureCheck, std::string> begin(const PublicKey& key, std::string_view signature);
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  void update(std::span<const std::uint8_t> piece);
  // The trusted comment when the bytes given carry the signature, else the refusal's text.
  std::expected<std::string, std::string> finish();

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The trusted comment when `file` carries a good signature by `key`, else the refusal's text.
std::expected<std::string, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                                         std::span<const std::uint8_t> file);

}  // namespace vl::updater
