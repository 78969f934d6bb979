/*
 * Turns a version and an artifact into a served release. The artifact goes to disk first because
 * signing takes a path, the same bytes are then served, and the manifest ties their address to
 * their signature.
 */
#include "update_server.hpp"

#include "vl/json/writer.hpp"
#include "vl/updater/manifest.hpp"

namespace vl::app::testing {

std::string UpdateServer::manifest(const std::string& version, const std::string& url, const std::string& signature) {
  std::string out = "{\"version\":";
  json::write_string(out, version);
  out += ",\"notes\":\"Faster start\",\"pub_date\":\"2026-12-01T10:00:00Z\",\"platforms\":{";
  json::write_string(out, updater::platform_key());
  out += ":{\"url\":";
  json::write_string(out, url);
  out += ",\"signature\":";
  json::write_string(out, signature);
  // Closes the platform's entry, then the platforms object, then the manifest itself.
  return out + "}}}";
}

void UpdateServer::publish(const std::string& version, const std::string& artifact,
                           const updater::testing::MinisignKeys& signer) {
  const auto path = file("velmora-" + version);
  updater::testing::write_file(path, artifact);
  files.serve("/velmora", {artifact});
  files.serve("/latest.json", {manifest(version, files.url("/velmora"), signer.sign(path, "velmora " + version))});
}

}  // namespace vl::app::testing
