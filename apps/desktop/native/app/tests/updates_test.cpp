// The updater plugin's commands on the headless shell against an update served over https on
// loopback: the test authority reaches the fetcher through the client's test seam, the keys are
// minisign's, and nothing that fails a check reaches the install step.

#include "vl/app/updates.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "update_server.hpp"
#include "vl/app/assemble.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/client/testing.hpp"
#include "vl/config/context.hpp"
#include "vl/json/reader.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/platform/fake/fake_update_installer.hpp"
#include "vl/shell/headless.hpp"
#include "vl/updater/fetch.hpp"
#include "vl/updater/manifest.hpp"
#include "vl/updater/signature.hpp"

namespace vl::app {
namespace {

using namespace std::chrono_literals;
using shell::Answer;
using shell::headless::HeadlessBackend;
using testing::UpdateServer;

Answer ok(std::string json) { return {true, std::move(json)}; }
// An error travels as a JSON string, so the plain text is quoted here before whole answers are
// compared; ok takes text that is JSON already.
Answer err(std::string_view text) { return {false, shell::json_string(text)}; }

// The text of an error answer.
std::string text_of(const Answer& a) {
  // A successful answer, or an error that is not a JSON string, gives empty text, which matches
  // none of the refusals' prefixes, so the row fails.
  auto doc = json::read(a.json);
  if (a.ok || !doc || doc->root().kind() != json::Kind::string) return {};
  return std::string(doc->root().as_string());
}

// The assembled program on fakes, with a real loopback server behind its updater. The server and
// the clock are declared before the app, so they are destroyed after it. The two raw pointers are
// borrowed: the objects move into the program while it is built, and the tests keep reaching them
// through these.
struct Program {
  UpdateServer server;
  ManualClock clock;
  HeadlessBackend* backend = nullptr;
  platform::FakeUpdateInstaller* installer = nullptr;
  shell::App app;

  // Without a fetcher the updater's slot is null, which stands for a build that cannot fetch
  // updates. The checks here are EXPECT because a constructor cannot use ASSERT, which returns
  // from the function.
  explicit Program(bool with_fetcher = true) {
    auto context = config::context_entry(assets::web());
    EXPECT_TRUE(context) << context.error();
    auto ctx = shell_context(std::move(*context));
    // The address and the key come from the running server and its fresh keys, so they replace the
    // configured ones before the context moves into the build.
    ctx.config.updater_endpoints = {server.files.url("/latest.json")};
    ctx.config.updater_pubkey = server.keys.configured_key();
    const std::string_view root = server.ca.root_pem();
    auto tls = client::testing::make_tls_config(std::span(&root, 1));
    EXPECT_TRUE(tls) << tls.error();
    auto fake_installer = std::make_unique<platform::FakeUpdateInstaller>();
    // Taken before the move below, after which the local owner is empty.
    installer = fake_installer.get();
    // The members are given by position, so their order matters. The last is null where the update
    // drill passes its process: no test here restarts the program.
    Platform fakes{std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
                   std::make_unique<platform::FakeShortcuts>(), nullptr, {}, {},
                   with_fetcher ? updater::https_fetcher(*tls, clock) : nullptr, std::move(fake_installer), nullptr};
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    auto built = assemble(std::move(fakes)).build(std::move(b), std::move(ctx));
    EXPECT_TRUE(built) << built.error();
    app = *built;
  }
  ~Program() { app.shutdown(); }

  Answer call(const std::string& name, std::string args = "{}") { return backend->call("main", name, std::move(args)); }

  // The handle member of an answer, or 0.
  static std::uint64_t handle(const Answer& a) {
    // Zero stands for no handle: an error, a non-object, or a handle that is not an unsigned
    // number all end there, so callers need only compare with 0.
    auto doc = json::read(a.json);
    if (!a.ok || !doc || doc->root().kind() != json::Kind::object) return 0;
    for (auto [k, v] : doc->root().members()) {
      if (k == "handle" && v.kind() == json::Kind::uint) return v.as_uint();
    }
    return 0;
  }
  std::string handle_args(std::uint64_t h) { return "{\"handle\":" + std::to_string(h) + "}"; }
};

// 200,020 bytes: 200,000 times 'v' and a tail of 20. Offset 1000, which a later test alters, lies
// well inside the run.
const std::string kArtifact = std::string(200000, 'v') + " the program, 0.1.34";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Updates, ChecksDownloadsAndInstallsANewerSignedRelease) {
  Program p;
  ASSERT_TRUE(p.server.keys.ready());
  p.server.publish("0.1.34", kArtifact);

  const Answer found = p.call("plugin:updater|check");
  const auto update = Program::handle(found);
  ASSERT_NE(update, 0u) << found.json;
  // The whole text is compared, so the order of the members counts too. The current version is the
  // program's own; the version, notes and date come from the manifest.
  EXPECT_EQ(found.json, "{\"handle\":" + std::to_string(update) +
                            R"(,"version":"0.1.34","current":"0.1.33","notes":"Faster start","date":"2026-12-01T10:00:00Z"})");

  const Answer downloaded = p.call("plugin:updater|download", p.handle_args(update));
  const auto file = Program::handle(downloaded);
  ASSERT_NE(file, 0u) << downloaded.json;
  EXPECT_EQ(downloaded.json, "{\"handle\":" + std::to_string(file) + ",\"size\":" + std::to_string(kArtifact.size()) + "}");
  EXPECT_TRUE(p.installer->installed().empty()) << "a download installs nothing";

  // Install needs both handles: the update that was found and the download made from it.
  const std::string pair = "{\"update\":" + std::to_string(update) + ",\"bytes\":" + std::to_string(file) + "}";
  EXPECT_EQ(p.call("plugin:updater|install", pair), ok("null"));
  EXPECT_EQ(p.installer->installed(), std::vector<std::vector<std::uint8_t>>{bytes(kArtifact)});

  // Handles stay until closed; a closed one is gone for every command.
  EXPECT_EQ(p.call("plugin:resources|close", p.handle_args(file)), ok("null"));
  // The update's handle is still open, so the refusal names the closed download and not the
  // update.
  EXPECT_EQ(p.call("plugin:updater|install", pair), err("no download with handle " + std::to_string(file)));
  EXPECT_EQ(p.call("plugin:resources|close", p.handle_args(file)), err("no resource with handle " + std::to_string(file)));

  // This command needs only the update's handle and fetches the file itself, so the closed
  // download does not matter; the installer's record grows from one entry to two.
  EXPECT_EQ(p.call("plugin:updater|download_and_install", p.handle_args(update)), ok("null"));
  EXPECT_EQ(p.installer->installed().size(), 2u);
}

// Decision 6: each check has its own refusal, and nothing refused is installed.
TEST(Updates, EveryRefusalHasItsTextAndInstallsNothing) {
  Program p;
  updater::testing::MinisignKeys other;
  ASSERT_TRUE(p.server.keys.ready() && other.ready());
  const auto signed_path = p.server.file("signed");
  updater::testing::write_file(signed_path, kArtifact);
  const std::string good_sig = p.server.keys.sign(signed_path, "velmora 0.1.34");
  // The signature's text is edited before it is encoded. The new version is also six characters
  // long, so the text keeps its shape and only the trusted comment's content differs.
  std::string comment_changed = p.server.keys.sign_text(signed_path, "velmora 0.1.34");
  comment_changed.replace(comment_changed.find("0.1.34"), 6, "0.1.99");
  std::string flipped = kArtifact;
  // Turns one 'v' (0x76) into 'V' (0x56). The length stays the same, so only the signature can
  // tell the files apart.
  flipped[1000] ^= 0x20;
  const std::string artifact_url = p.server.files.url("/velmora");

  struct Row {
    std::string what;
    std::string version, url, signature;
    vl::testing::Served artifact;
    Answer check;                   // when it is not an update
    std::string_view download = {};  // the download's refusal otherwise
  };
  // Version 0.1.9 is older than 0.1.33 because 9 is less than 33 as a number, though it would sort
  // later as text. The oversized row still serves the 200,020 byte artifact; the figure beside it,
  // 600 << 20 = 629,145,600, is what brings the refusal.
  const std::vector<Row> rows = {
      {"the same version", "0.1.33", artifact_url, good_sig, {kArtifact}, ok("null"), {}},
      {"an older version", "0.1.9", artifact_url, good_sig, {kArtifact}, ok("null"), {}},
      {"not a version", "latest", artifact_url, good_sig, {kArtifact}, ok("null"), {}},
      {"an address without TLS", "0.1.34", "http://127.0.0.1/velmora", good_sig, {kArtifact},
       err(std::string(updater::kNotHttps) + "http://127.0.0.1/velmora"), {}},
      {"another key", "0.1.34", artifact_url, other.sign(signed_path, "velmora 0.1.34"), {kArtifact}, {}, updater::kOtherKey},
      {"a flipped byte", "0.1.34", artifact_url, good_sig, {flipped}, {}, updater::kFileAltered},
      {"a changed trusted comment", "0.1.34", artifact_url, updater::testing::base64(comment_changed), {kArtifact}, {},
       updater::kCommentAltered},
      {"a signature that is not one", "0.1.34", artifact_url, "c2lnbmF0dXJl", {kArtifact}, {}, updater::kNotASignature},
      {"a file larger than the limit", "0.1.34", artifact_url, good_sig,
       {kArtifact, 200, std::uint64_t{600} << 20}, {}, updater::kTooLarge},
      {"a file that is not there", "0.1.34", artifact_url, good_sig, {"gone", 404}, {}, updater::kServerAnswered},
  };
  for (const auto& row : rows) {
    // The rows share one program and server, so both paths are served anew each time and no row
    // depends on the one before.
    p.server.files.serve("/velmora", row.artifact);
    p.server.files.serve("/latest.json", {UpdateServer::manifest(row.version, row.url, row.signature)});
    const Answer found = p.call("plugin:updater|check");
    // An empty download text marks a row that ends at the check. The others must pass it and get a
    // handle: a bad signature or file is noticed only when the download runs.
    if (row.download.empty()) {
      EXPECT_EQ(found, row.check) << row.what;
      continue;
    }
    const auto update = Program::handle(found);
    ASSERT_NE(update, 0u) << row.what << ": " << found.json;
    const Answer downloaded = p.call("plugin:updater|download", p.handle_args(update));
    EXPECT_FALSE(downloaded.ok) << row.what;
    // Only the start is compared, which leaves room for detail after the fixed text.
    EXPECT_TRUE(text_of(downloaded).starts_with(row.download)) << row.what << ": " << downloaded.json;
    // The one-step command must refuse the same release, or it would be a way around the
    // download's checks.
    EXPECT_FALSE(p.call("plugin:updater|download_and_install", p.handle_args(update)).ok) << row.what;
  }
  // Checked once after the loop, this covers every row and both ways of downloading.
  EXPECT_TRUE(p.installer->installed().empty());
}

TEST(Updates, AStalledDownloadEndsOnTheClock) {
  Program p;
  ASSERT_TRUE(p.server.keys.ready());
  p.server.publish("0.1.34", kArtifact);
  // Replaces only the artifact, so the manifest and its signature stay valid and the check
  // succeeds before the download stalls.
  p.server.files.serve("/velmora", {kArtifact, 200, std::nullopt, 1000});
  const auto update = Program::handle(p.call("plugin:updater|check"));
  ASSERT_NE(update, 0u);
  // Started without waiting for the answer, because this same thread must move the clock that ends
  // the download.
  auto pending = p.backend->invoke("main", "plugin:updater|download", p.handle_args(update));
  p.backend->run_until_idle();  // the call reaches the plugin, which hands the download to the pool
  // Real time, at most about 2000 × 5 ms = 10 s: the clock should move only once the server has
  // stopped sending.
  for (int i = 0; i < 2000 && p.server.files.stalled() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(p.server.files.stalled(), 1u);
  // The fetch may take the bytes sent before the stall after a step of the clock (its last progress
  // then moves with it); the stall time passes on a later step. When the download ends before its
  // stall time is the fetcher's own test.
  for (int i = 0; i < 200 && pending.wait_for(10ms) != std::future_status::ready; ++i) {
    // Each round waits up to 10 ms of real time and moves the manual clock 31 s, so 200 rounds
    // cover 6,200 s of program time in about two seconds of waiting.
    p.clock.advance(31s);
    p.backend->run_until_idle();
  }
  EXPECT_EQ(p.backend->wait_for(pending), err(updater::kStalled));
  EXPECT_TRUE(p.installer->installed().empty());
}

TEST(Updates, ArgumentsAndHandles) {
  Program p;
  struct Row {
    std::string command, args;
    Answer answer;
  };
  // Nothing is published or checked here, so no handle has been given out and 1, 3 and 7 are all
  // unknown. With both of install's handles unknown, the update is the one named. A quoted number
  // and a negative one get the same refusal.
  const std::vector<Row> rows = {
      {"plugin:updater|download", "{}",
       err("invalid args `handle` for command `download`: command download missing required key handle")},
      {"plugin:updater|download", R"({"handle":"1"})",
       err("invalid args `handle` for command `download`: expected a handle, a whole number")},
      {"plugin:updater|download", R"({"handle":7})", err("no update with handle 7")},
      {"plugin:updater|install", R"({"bytes":1})",
       err("invalid args `update` for command `install`: command install missing required key update")},
      {"plugin:updater|install", R"({"update":1,"bytes":2})", err("no update with handle 1")},
      {"plugin:updater|download_and_install", R"({"handle":-1})",
       err("invalid args `handle` for command `download_and_install`: expected a handle, a whole number")},
      {"plugin:resources|close", "[]", err("invalid args `handle` for command `close`: the arguments are not a JSON object")},
      {"plugin:resources|close", R"({"handle":3})", err("no resource with handle 3")},
  };
  for (const auto& row : rows) EXPECT_EQ(p.call(row.command, row.args), row.answer) << row.command << " " << row.args;
}

TEST(Updates, ABuildWithoutAFetcherSaysSo) {
  Program p(false);
  // Nothing is published, so the exact text shows that the refusal comes from the absent fetcher
  // and not from a failed request.
  EXPECT_EQ(p.call("plugin:updater|check"), err("updates cannot be fetched in this build"));
}

}  // namespace
}  // namespace vl::app
