/*
 * Assembles what the application starts with: the fixed configuration, the assets, the window
 * icon, the parsed version and the command allow list. context_entry() wraps the asset table and
 * passes it to build_context(), which takes the configuration from built_in_config(), sets up the
 * assets, asks for an icon and parses the version. A bad configuration or version ends the build
 * with an error text, while a missing icon does not. parse_semver() and parse_url() are strict
 * parsers that refuse a text rather than repair it.
 */
#include <vl/config/context.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <vl/config/build_settings.hpp>
#include <vl/config/identity.hpp>
#include <vl/json/writer.hpp>

namespace vl::config {
namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";
// The application icon among the embedded assets ("/assets/icon-192-<hash>.png").
constexpr std::string_view kAppIconPrefix = "/assets/icon-192-";

// The second argument only serves the error text, which quotes the whole version instead of the
// failing part.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view all) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  const bool leading_zero = part.size() > 1 && part.front() == '0';
  // from_chars stops at the first character that is not a digit, so "3x" shows as an end before
  // the end of the part. It takes no sign or blank, and reports overflow through error. "0"
  // passes, "01" does not.
  if (part.empty() || error != std::errc{} || end != part.data() + part.size() || leading_zero) {
    return std::unexpected("not a semantic version: " + std::string(all));
  }
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// built_in_config() pastes the result into JSON without adding quotes, so it has to be a complete
// string literal.
std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

WindowConfig main_window() {
  return WindowConfig{
      .label = "main",
      .page = "index.html",
      .title = std::string(kProductName),
      .inner_size = {1100, 720},
      .min_inner_size = {820, 560},
      .visible = false,
      .drag_drop_enabled = false,
  };
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may contain a dash: in "1.2.3+a-b" the build is
  // "a-b" and there is no pre-release. Looking for the dash first would give the pre-release "b"
  // and the core "1.2.3+a".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-rc-1" keeps "rc-1" as its pre-release.
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  const std::size_t dot1 = core.find('.');
  // A missing first dot carries over as npos, so the one test below refuses both "1" and "1.2". A
  // third dot stays in the patch part, where parse_number() refuses it.
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::unexpected("not a semantic version: " + std::string(text));
  auto major = parse_number(core.substr(0, dot1), text);
  auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), text);
  auto patch = parse_number(core.substr(dot2 + 1), text);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto bad = [&] { return std::unexpected("not an absolute URL: " + std::string(text)); };
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return bad();
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return bad();
  }
  std::string_view rest = text.substr(colon + 3);
  // The authority ends at the first of these characters or at the end of the text; a query or
  // fragment stays in the path.
  const std::size_t path_at = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, path_at);
  Url url{std::string(text), lower(scheme), {}, std::nullopt, std::string(rest.substr(path_at))};
  if (const std::size_t port_at = authority.rfind(':'); port_at != std::string_view::npos) {
    const std::string_view port = authority.substr(port_at + 1);
    // The 16-bit type sets the upper limit: from_chars reports 65536 as out of range. A colon with
    // nothing after it is refused too.
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size()) return bad();
    url.port = value;
    authority = authority.substr(0, port_at);
  }
  if (authority.empty()) return bad();
  url.host = lower(authority);
  // The path is made to start with a slash: an empty one becomes "/", and "?x=1" becomes "/?x=1".
  if (url.path.empty() || url.path.front() != '/') url.path = "/" + url.path;
  return url;
}

// The pointer leads into the windows vector and holds only as long as that vector is neither
// changed nor destroyed; null means no window has the label.
const WindowConfig* Config::window(std::string_view label) const {
  auto found = std::find_if(windows.begin(), windows.end(),
                            [&](const WindowConfig& w) { return w.label == label; });
  return found == windows.end() ? nullptr : &*found;
}

const PluginConfig* Config::plugin(std::string_view name) const {
  auto found = std::find_if(plugins.begin(), plugins.end(),
                            [&](const PluginConfig& p) { return p.name == name; });
  return found == plugins.end() ? nullptr : &*found;
}

std::expected<Config, std::string> built_in_config() {
  auto dev_url = parse_url(kDevUrl);
  if (!dev_url) return std::unexpected(dev_url.error());
  const BuildSettings& settings = build_settings();
  // The version, the policy's hosts and the updater's endpoint and key come from the build
  // settings. Plugin settings are JSON text, so the endpoint and key go through json_string() to
  // keep a quote or backslash from breaking it.
  return Config{
      .product_name = std::string(kProductName),
      .version = std::string(settings.version),
      .identifier = std::string(kIdentifier),
      .build = {std::move(*dev_url), "../dist"},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .windows = {main_window()},
      .csp = policy_text({settings.api_host, settings.session_host, settings.backend_domain}),
      .plugins =
          {
              {"deep-link", R"({"desktop":{"schemes":["velmora"]}})"},
              {"updater", "{\"endpoints\":[" + json_string(settings.update_endpoint) +
                              "],\"pubkey\":" + json_string(settings.update_pubkey) + "}"},
          },
  };
}

// Takes over the assets, which must not be null, and uses the icon source only during the call.
std::expected<AppContext, std::string> build_context(std::unique_ptr<AssetTable> assets,
                                                     IconSource& icons) {
  auto config = built_in_config();
  if (!config) return std::unexpected(config.error());
  // Runs before the icon source reads from the table.
  assets->setup();
  std::optional<RgbaImage> icon;
  // Without an icon the windows simply have none of their own; start-up goes on.
  if (auto made = icons.window_icon(*assets)) icon = std::move(*made);
  auto version = parse_semver(build_settings().version);
  if (!version) return std::unexpected(version.error());
  CommandAllowList allow_list = CommandAllowList::built_in();
  // The manifests have to be taken before the allow list is moved into the context below.
  PermissionManifests permissions = allow_list.manifests();
  return AppContext{
      .config = std::move(*config),
      .assets = std::move(assets),
      .default_window_icon = std::move(icon),
      .package = {std::string(kProductName), std::move(*version), {}, "Velmora desktop shell",
                  "velmora-desktop"},
      .permissions = std::move(permissions),
      .allow_list = std::move(allow_list),
      .plugin_scripts = {},
  };
}

// A local icon source is enough, as the context keeps only the image made from it.
std::expected<AppContext, std::string> context_entry(const AssetData& table) {
  AssetPngIconSource icons{std::string(kAppIconPrefix)};
  return build_context(std::make_unique<EmbeddedAssets>(table), icons);
}

}  // namespace vl::config
