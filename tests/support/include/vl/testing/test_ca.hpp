#pragma once
// A certificate authority made at run time for TLS tests: an ECDSA P-256 root and leaf
// certificates it signs, all as PEM. Nothing is read from or written to disk.

#include <string>
#include <vector>

namespace vl::testing {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Velmora Test Root");
  const std::string& root_pem() const { return root_.cert_pem; }
  // A leaf for the given DNS names and IP addresses (subject alternative names).
  KeyPair issue(const std::vector<std::string>& dns, const std::vector<std::string>& ips) const;

 private:
  KeyPair root_;
};

}  // namespace vl::testing
