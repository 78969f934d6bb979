#pragma once
// Files served over https on loopback for the updater's tests: one GET per connection, a leaf
// certificate from the test authority, port 0. A file can be answered with another status, with a
// declared length other than its own, or stall after some of its bytes until the server ends.
// Each connection is answered on a thread of its own; the destructor ends and joins them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vl/testing/test_ca.hpp"

namespace vl::testing {

struct Served {
  Served(std::string body_ = {}, unsigned status_ = 200, std::optional<std::uint64_t> declared_length_ = {},
         std::optional<std::size_t> stall_after_ = {})
      : body(std::move(body_)), status(status_), declared_length(declared_length_), stall_after(stall_after_) {}
  std::string body;
  unsigned status;
  std::optional<std::uint64_t> declared_length;  // the Content-Length sent instead of the body's
  std::optional<std::size_t> stall_after;        // bytes of the body sent before it stops
};

class HttpsFiles {
 public:
  explicit HttpsFiles(const KeyPair& leaf);  // for 127.0.0.1
  ~HttpsFiles();
  HttpsFiles(const HttpsFiles&) = delete;
  HttpsFiles& operator=(const HttpsFiles&) = delete;

  void serve(std::string path, Served file);
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  // GET requests that asked for `path` so far.
  std::size_t requests(std::string_view path) const;
  // Connections that stopped at their stall point and wait there.
  std::size_t stalled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::testing
