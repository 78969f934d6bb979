/*
 * Small helpers that encode base64 and read or write whole files as bytes, with no line-end
 * conversion.
 */
#include "sign_files.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace vl::updater::testing {

std::string base64(const std::string& bytes) {
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes: 4 bytes need 8
  // characters plus 1. The resize below cuts it off again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

}  // namespace vl::updater::testing
