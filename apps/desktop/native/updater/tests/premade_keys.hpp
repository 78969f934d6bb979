#pragma once
// Keys and signatures the build machine's minisign made when the tests were built
// (make_signatures.cmake), for the bytes and trusted comments the updater's tests sign. Read from
// files, so the same tests run where no minisign does; no secret key is kept.

#include <string>
#include <string_view>

#include "sign_files.hpp"

namespace vl::updater::testing {

class PremadeKeys {
 public:
  // "main" or "other": two keys, for tests that need a signature by a key not configured.
  explicit PremadeKeys(std::string name = "main");
  bool ready() const { return !public_file_.empty(); }
  // The public key file's text, and the key as the configuration holds it (base64 of that file).
  const std::string& public_file() const { return public_file_; }
  const std::string& configured_key() const { return configured_; }
  // The signature of `bytes` as the manifest holds it (base64 of the signature file); `prehashed`
  // false signs the bytes themselves. A signature that was not made at build time fails the test.
  std::string sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;
  // The signature file's text, for tests that alter it.
  std::string sign_text(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;

 private:
  std::string name_;
  std::string public_file_;
  std::string configured_;
};

}  // namespace vl::updater::testing
