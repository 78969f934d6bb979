/*
 * Pins the built-in configuration field by field, then the update settings, the context put
 * together from the fixture's asset table, and the version and URL parsers. Expected policy and
 * plugin texts are composed from build_settings() at run time, so they follow whatever hosts,
 * endpoint and key the build carries. The update key is unpacked through two layers of base64
 * until OpenSSL can load it as an Ed25519 key.
 */
#include <vl/assets/fixture.hpp>
#include <vl/config/build_settings.hpp>
#include <vl/config/context.hpp>

#include <openssl/evp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vl::config {
namespace {

using ::testing::ElementsAre;

TEST(Config, Record) {
  const auto config = built_in_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Velmora");
  EXPECT_EQ(config->version, "0.1.33");
  EXPECT_EQ(config->identifier, "app.velmora.desktop");
  EXPECT_EQ(config->build.dev_url.scheme, "http");
  EXPECT_EQ(config->build.dev_url.host, "localhost");
  EXPECT_EQ(config->build.dev_url.port, 1420);
  EXPECT_EQ(config->build.dev_url.path, "/");
  EXPECT_EQ(config->build.frontend_dist, "../dist");
  EXPECT_THAT(config->bundle_icons,
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));

  ASSERT_EQ(config->windows.size(), 1u);
  // window() answers null for a label it lacks, as the mascot check below shows, so the assertion
  // must stop the test before main is dereferenced.
  const WindowConfig* main = config->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Velmora");
  EXPECT_EQ(main->inner_size.width, 1100u);
  EXPECT_EQ(main->inner_size.height, 720u);
  EXPECT_EQ(main->min_inner_size.width, 820u);
  EXPECT_EQ(main->min_inner_size.height, 560u);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->drag_drop_enabled);
  EXPECT_EQ(config->window("mascot"), nullptr);

  const BuildSettings& s = build_settings();
  EXPECT_EQ(config->csp, policy_text({s.api_host, s.session_host, s.backend_domain}));
  ASSERT_EQ(config->plugins.size(), 2u);
  EXPECT_EQ(config->plugins[0].name, "deep-link");
  EXPECT_EQ(config->plugins[0].json, R"({"desktop":{"schemes":["velmora"]}})");
  EXPECT_EQ(config->plugins[1].name, "updater");
  // The JSON is compared as text, so key order and spacing count. Endpoint and key go in
  // unescaped, which holds only while neither contains a character JSON would escape.
  EXPECT_EQ(config->plugins[1].json, "{\"endpoints\":[\"" + std::string(s.update_endpoint) +
                                         "\"],\"pubkey\":\"" + std::string(s.update_pubkey) + "\"}");
}

// Malformed input gives an empty string, which the caller's newline and size assertions then
// catch.
std::string decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts each "=" as a decoded zero byte, so those are cut off here: "QQ=="
  // gives n = 3, less 2, leaving the single byte "A".
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(Config, UpdateSettings) {
  const BuildSettings& s = build_settings();
  EXPECT_TRUE(s.update_endpoint.starts_with("https://"));
  EXPECT_TRUE(s.update_endpoint.ends_with("/storage/v1/object/public/downloads/latest.json"));

  ASSERT_EQ(s.update_pubkey.size(), 152u);
  const std::string text = decode_base64(s.update_pubkey);
  const std::size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = text.substr(0, newline);
  std::string line = text.substr(newline + 1);
  if (line.ends_with('\n')) line.pop_back();
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  ASSERT_EQ(line.size(), 56u);

  // 56 characters without padding decode to 42 bytes: 2 of algorithm tag, 8 of key id and 32 of
  // public key.
  const std::string key = decode_base64(line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment names the key id as a 64-bit number, its bytes read little-endian.
  std::string id_hex;
  // Runs from the last id byte to the first, so id bytes 01 02 ... 08 print as 0807060504030201.
  for (int i = 9; i >= 2; --i) {
    char byte[3];
    // Without the unsigned cast a byte such as 0x9A could widen to a negative int, print as
    // FFFFFF9A and be cut to "FF" by the three-byte buffer.
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    id_hex += byte;
  }
  EXPECT_TRUE(comment.ends_with(id_hex)) << comment << " vs " << id_hex;
  // Null means OpenSSL refused the key. EVP_PKEY_free accepts null, so the test can go on to it
  // after a failed expectation.
  EVP_PKEY* public_key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data() + 10), 32);
  EXPECT_NE(public_key, nullptr);
  EVP_PKEY_free(public_key);
}

// Fails on every call without looking at the table, to show what a context holds when there is no
// icon.
class NoIcon final : public IconSource {
 public:
  std::expected<RgbaImage, std::string> window_icon(const AssetTable&) override {
    return std::unexpected("no icon");
  }
};

TEST(Context, BuiltFromTheEmbeddedTable) {
  const auto context = context_entry(vl::assets::fixture());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.identifier, "app.velmora.desktop");
  ASSERT_TRUE(context->assets);
  EXPECT_TRUE(context->assets->get("/index.html"));
  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 192u);
  EXPECT_EQ(context->package.name, "Velmora");
  EXPECT_EQ(context->package.version.major, 0u);
  EXPECT_EQ(context->package.version.minor, 1u);
  EXPECT_EQ(context->package.version.patch, 33u);
  EXPECT_TRUE(context->package.authors.empty());
  EXPECT_EQ(context->package.description, "Velmora desktop shell");
  EXPECT_EQ(context->package.package_name, "velmora-desktop");
  EXPECT_EQ(context->permissions, context->allow_list.manifests());
  // Pins the size of the allow list, so adding or removing an entry means changing this number
  // too.
  EXPECT_EQ(context->allow_list.entries().size(), 101u);
  EXPECT_TRUE(context->plugin_scripts.empty());
}

TEST(Context, AFailedIconLeavesTheRestBuilt) {
  NoIcon icons;
  const auto context =
      build_context(std::make_unique<EmbeddedAssets>(vl::assets::fixture()), icons);
  ASSERT_TRUE(context);
  // The source's error is not passed on: the context is still built, with this field empty.
  EXPECT_FALSE(context->default_window_icon);
  EXPECT_TRUE(context->assets->get("/mascot.html"));
  EXPECT_EQ(context->config.windows.size(), 1u);
}

TEST(Parse, SemanticVersions) {
  const auto v = parse_semver("1.22.333-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  // In turn: nothing, missing parts, a part that is no number, a leading zero, an empty part, a
  // fourth part and a sign.
  for (std::string_view bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1..3", "1.2.3.4", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Parse, Urls) {
  // Scheme and host come out in lower case, while the path keeps its query and fragment.
  const auto u = parse_url("HTTPS://Example.COM:8443/a/b?c#d");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b?c#d");
  const auto bare = parse_url("http://localhost");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  // A missing port stays empty rather than becoming the scheme's default.
  EXPECT_FALSE(bare->port);
  // Among these, 99999 is above the highest port, 65535, and a scheme may not begin with a digit.
  for (std::string_view bad : {"", "localhost:1420", "://x", "http://", "http://:80/", "http://h:99999/",
                               "http://h:x/", "1http://h/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace vl::config
