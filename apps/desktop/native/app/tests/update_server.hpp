#pragma once
// An update served on loopback for the updater's tests: a test authority's certificate, minisign
// keys made at run time, and a manifest naming an artifact, each as a test wants them.

#include <filesystem>
#include <string>

#include "minisign_keys.hpp"
#include "vl/testing/https_files.hpp"
#include "vl/testing/test_ca.hpp"

namespace vl::app::testing {

struct UpdateServer {
  vl::testing::TestCa ca;
  vl::testing::HttpsFiles files{ca.issue({}, {"127.0.0.1"})};
  updater::testing::MinisignKeys keys;

  std::filesystem::path file(const std::string& name) const { return keys.folder() / name; }

  // The manifest of one release for this platform.
  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature);

  // Serves `artifact` at /velmora and a manifest for `version` signed by `signer` at /latest.json.
  void publish(const std::string& version, const std::string& artifact, const updater::testing::MinisignKeys& signer);
  void publish(const std::string& version, const std::string& artifact) { publish(version, artifact, keys); }
};

}  // namespace vl::app::testing
