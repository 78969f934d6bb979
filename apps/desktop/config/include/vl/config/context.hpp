#pragma once
// The application context: everything the shell needs to start, compiled in and assembled once per
// run on the context thread of `run`, then handed to the shell and only read from there on.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vl/config/allowlist.hpp>
#include <vl/config/assets.hpp>
#include <vl/config/icon.hpp>

namespace vl::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", may be empty
  std::string build;        // after "+", may be empty
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// An absolute URL split into the parts the shell compares.
struct Url {
  std::string text;
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::uint16_t> port;
  std::string path;  // from the first "/" after the host, "/" when empty
};

std::expected<Url, std::string> parse_url(std::string_view text);

struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A window declared in the configuration; the shell creates it at start-up.
struct WindowConfig {
  std::string label;
  std::string page;  // an embedded page
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool visible = true;            // false: created hidden, its page shows it
  bool drag_drop_enabled = true;  // false: dropped files reach the page as web drag-and-drop
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct PluginConfig {
  std::string name;
  std::string json;  // the plugin's settings, one JSON value
};

// The configuration record. Settings it does not name keep the shell's defaults.
struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the credential-store entries
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  std::string csp;  // app.security.csp: the configured policy, before completion per page
  std::vector<PluginConfig> plugins;

  const WindowConfig* window(std::string_view label) const;
  const PluginConfig* plugin(std::string_view name) const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Config config;
  std::unique_ptr<AssetTable> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  PermissionManifests permissions;
  CommandAllowList allow_list;
  std::vector<std::string> plugin_scripts;  // none: no plugin adds a script to the pages
};

// The configuration record alone.
std::expected<Config, std::string> built_in_config();

// Fills the context in the order of its fields. A failure to make the icon leaves it empty; an
// error comes back only if a fixed text (version, development URL) fails to parse.
std::expected<AppContext, std::string> build_context(std::unique_ptr<AssetTable> assets,
                                                     IconSource& icons);

// The one entry point, called on the context thread of `run` with the embedded asset table. The
// window icon is the application icon among the embedded assets.
std::expected<AppContext, std::string> context_entry(const AssetData& table);

}  // namespace vl::config
