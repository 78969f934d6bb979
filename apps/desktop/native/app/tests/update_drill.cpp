// The program's assembly on the headless shell, updating itself as the main page does: check,
// download, install, restart, one after another, each answer on its own line of the standard
// output. The update restart test runs it from a copy of itself; the copy is the file installed
// over, and the restart runs what was installed.
//
//   update_drill [<link>] <root certificate PEM file> <manifest address> <update key as configured>
//
// A link of the program's scheme as the first argument is the program's launch link.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "vl/app/assemble.hpp"
#include "vl/app/deep_links.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/client/testing.hpp"
#include "vl/json/reader.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/platform/linux/program_file_installer.hpp"
#include "vl/platform/linux/unix_process.hpp"
#include "vl/shell/headless.hpp"

namespace {

using namespace vl;

std::uint64_t handle_of(const shell::Answer& a) {
  auto doc = json::read(a.json);
  if (!a.ok || !doc || doc->root().kind() != json::Kind::object) return 0;
  for (auto [k, v] : doc->root().members()) {
    if (k == "handle" && v.kind() == json::Kind::uint) return v.as_uint();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> launch(argv, argv + argc);
  if (argc > 1 && std::string_view(argv[1]).starts_with("velmora:")) {
    --argc;
    ++argv;
  }
  if (argc < 4) return 2;
  std::ifstream in(argv[1]);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string root = pem.str();
  const std::string_view roots[] = {root};
  auto tls = client::testing::make_tls_config(roots);
  auto context = config::context_entry(assets::web());
  if (!tls || !context) return 3;
  auto ctx = app::shell_context(std::move(*context));
  ctx.config.updater_endpoints = {argv[2]};
  ctx.config.updater_pubkey = argv[3];

  app::Platform platform{std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
                         std::make_unique<platform::FakeShortcuts>(), nullptr, {}, {},
                         updater::https_fetcher(*tls, steady_clock()),
                         std::make_unique<platform::ProgramFileInstaller>(platform::ProgramFileInstaller::for_this_program()),
                         std::make_shared<platform::UnixProcess>()};
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  auto* headless = backend.get();
  auto built = app::assemble(std::move(platform)).build(std::move(backend), std::move(ctx));
  if (!built) return 4;
  app::record_launch_link(*built, launch);

  auto say = [&](const std::string& name, std::string args) {
    auto answer = headless->call("main", name, std::move(args));
    std::printf("%s %s %s\n", name.c_str(), answer.ok ? "ok" : "err", answer.json.c_str());
    std::fflush(stdout);
    return answer;
  };
  const auto update = handle_of(say("plugin:updater|check", "{}"));
  if (update == 0) return 5;
  const auto file = handle_of(say("plugin:updater|download", "{\"handle\":" + std::to_string(update) + "}"));
  if (file == 0) return 6;
  if (!say("plugin:updater|install", "{\"update\":" + std::to_string(update) + ",\"bytes\":" + std::to_string(file) + "}").ok) {
    return 7;
  }
  // Answers only when the restart failed.
  say("plugin:process|restart", "{}");
  return 8;
}
