/*
 * Looks up signatures made at build time in place of signing. A signature's file name is the
 * SHA-256 of what was asked for: key name, form, hash of the bytes and trusted comment. A request
 * that differs in one of these finds no file and fails the test with a message saying what to add.
 */
#include "premade_keys.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>

namespace vl::updater::testing {

namespace {

const std::filesystem::path kFolder = VL_PREMADE_SIGNATURES;

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

PremadeKeys::PremadeKeys(std::string name) : name_(std::move(name)) {
  // A missing file reads as empty text, which is what makes ready() false.
  public_file_ = read_file(kFolder / (name_ + ".pub"));
  if (!public_file_.empty()) configured_ = base64(public_file_);
}

std::string PremadeKeys::sign_text(std::string_view bytes, std::string_view trusted_comment, bool prehashed) const {
  // Named as make_signatures.cmake names it.
  std::string described = name_ + "\n" + (prehashed ? "1" : "0") + "\n" + sha256_hex(bytes) + "\n";
  // The comment goes last with no line end after it; the build script must hash exactly the same
  // text.
  described += trusted_comment;
  const std::string text = read_file(kFolder / (sha256_hex(described) + ".minisig"));
  if (text.empty()) {
    // Does not stop the test: the caller still gets empty text back.
    ADD_FAILURE() << "no signature by the key \"" << name_ << "\" of these " << bytes.size()
                  << " bytes with the trusted comment \"" << trusted_comment << "\" (" << (prehashed ? "" : "not ")
                  << "prehashed) was made at build time: add it to make_signatures.cmake";
  }
  return text;
}

std::string PremadeKeys::sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed) const {
  auto text = sign_text(bytes, trusted_comment, prehashed);
  return text.empty() ? text : base64(text);
}

}  // namespace vl::updater::testing
