#pragma once
// Signing keys made at run time with minisign, in a folder of their own; nothing secret is kept.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sign_files.hpp"

namespace vl::updater::testing {

class MinisignKeys {
 public:
  MinisignKeys();
  ~MinisignKeys();
  bool ready() const { return ready_; }
  // The public key as the configuration holds it: base64 of the key file.
  const std::string& configured_key() const { return configured_; }
  // The signature of `file` as the manifest holds it (base64 of the signature file); `prehashed`
  // false signs the file itself. Empty when minisign failed.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool prehashed = true) const;
  // The signature file's text, for tests that alter it.
  std::string sign_text(const std::filesystem::path& file, const std::string& trusted_comment, bool prehashed = true) const;
  const std::filesystem::path& folder() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string configured_;
  bool ready_ = false;
};

}  // namespace vl::updater::testing
