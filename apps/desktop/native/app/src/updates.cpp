/*
 * Lets the pages look for an update, download it and install it through plugin commands. A check
 * stores the release it finds and answers with a handle; later commands name releases and files by
 * such handles, never by their content. Arguments and handles are checked before the call returns,
 * while the network and installer work runs on the blocking pool and answers from there. All
 * commands share one managed state, with one lock for the handle table and another that lets
 * installs through singly.
 */
#include "vl/app/updates.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"
#include "vl/updater/updater.hpp"

namespace vl::app {

using shell::App;
using shell::Invocation;

namespace {

constexpr std::string_view kNoFetcher = "updates cannot be fetched in this build";

using File = std::shared_ptr<const std::vector<std::uint8_t>>;

// The handles the pages hold: releases found by check and files downloaded for them.
class Resources {
 public:
  // Handles start at 1 and rise by one. A closed handle's number is not given out again, so an old
  // handle cannot come to mean a newer item.
  std::uint64_t add(std::variant<updater::Release, File> item) {
    std::lock_guard lock(mu_);
    items_.emplace(next_, std::move(item));
    return next_++;
  }
  // Gives a copy, so work already begun is untouched when a page closes the handle. A handle of
  // the other kind counts as unknown: asking for a File under a release's handle gives none. For a
  // File only the shared pointer is copied, not the bytes.
  template <class T>
  std::optional<T> get(std::uint64_t handle) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(handle);
    if (it == items_.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    return std::get<T>(it->second);
  }
  // False for a handle that was never given out or is already closed, so closing twice fails the
  // second time.
  bool close(std::uint64_t handle) {
    std::lock_guard lock(mu_);
    return items_.erase(handle) == 1;
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::variant<updater::Release, File>> items_;
};

// Jobs on the blocking pool hold a plain pointer to this state, so it has to stay in place until
// they have ended.
struct UpdaterState {
  std::unique_ptr<updater::Updater> updater;  // none without a fetcher
  std::unique_ptr<platform::UpdateInstaller> installer;
  Resources resources;
  std::mutex installing;  // one install at a time
};

// A handle member of a command's arguments, or the argument error's text.
std::expected<std::uint64_t, std::string> handle_argument(const shell::Args& args, std::string_view command,
                                                          std::string_view key) {
  auto invalid = [&](std::string_view why) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
                           std::string(why));
  };
  const auto* text = std::get_if<std::string>(&args);
  if (!text) return invalid("the arguments are not a JSON object");
  auto doc = json::read(*text);
  if (!doc || doc->root().kind() != json::Kind::object) return invalid("the arguments are not a JSON object");
  for (auto [k, v] : doc->root().members()) {
    // The first member with the name decides; a later duplicate is not looked at.
    if (k != key) continue;
    // The JSON text "5" in quotes is refused as well: the value is not converted from a string.
    if (v.kind() != json::Kind::uint) return invalid("expected a handle, a whole number");
    return v.as_uint();
  }
  return invalid("command " + std::string(command) + " missing required key " + std::string(key));
}

// Writes the answer to a successful check. Every text goes through the JSON writer, because the
// version, notes and date come from the release and may hold quotes or line breaks.
std::string describe(std::uint64_t handle, const updater::Release& release, std::string_view current) {
  std::string out = "{\"handle\":";
  json::write_uint(out, handle);
  out += ",\"version\":";
  json::write_string(out, release.version);
  out += ",\"current\":";
  json::write_string(out, current);
  out += ",\"notes\":";
  json::write_string(out, release.notes);
  out += ",\"date\":";
  json::write_string(out, release.pub_date);
  out += "}";
  return out;
}

std::string no_such(std::string_view what, std::uint64_t handle) {
  return "no " + std::string(what) + " with handle " + std::to_string(handle);
}

std::expected<void, std::string> install_file(UpdaterState& s, const updater::Release& release, const File& file) {
  // A second install waits here, on its pool thread, until the first has returned. The version
  // check comes after the lock, so it is made just before the installer runs.
  std::lock_guard lock(s.installing);
  // The file verified when it came; the version is checked again so nothing older goes in.
  if (auto offered = updater::may_offer(release, s.updater->settings().running_version); !offered) return offered;
  if (!s.installer) return std::unexpected(std::string("updates cannot be installed in this build"));
  return s.installer->install(*file);
}

// Runs `work` on the blocking pool and answers the call from there.
template <class Work>
void answer_later(App& app, Invocation& call, Work work) {
  // The responder moves out of the call into the job, so a command must do all its own answering
  // before it calls this and must not touch the responder afterwards.
  auto job = [work = std::move(work), responder = std::move(call.responder)]() mutable {
    std::expected<std::string, std::string> answer = work();
    answer ? responder.ok(std::move(*answer)) : responder.fail(answer.error());
  };
  (void)app.runtime().spawn_blocking(std::move(job));
}

// Null means that the call has already been failed; the caller then just returns, since a second
// answer must not follow.
UpdaterState* state_with_updater(App& app, Invocation& call) {
  auto& s = app.state<UpdaterState>();
  if (!s.updater) {
    call.responder.fail(kNoFetcher);
    return nullptr;
  }
  return &s;
}

// Answers `null` when there is nothing to offer, which is a success and not an error. Each check
// that finds a release adds an entry, so two checks finding the same one give two handles, and
// each stays until closed.
void check(App& app, Invocation& call, const shell::UrlScope&) {
  auto* s = state_with_updater(app, call);
  if (!s) return;
  answer_later(app, call, [s]() -> std::expected<std::string, std::string> {
    auto found = s->updater->check();
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::string("null");
    const auto handle = s->resources.add(**found);
    return describe(handle, **found, s->updater->settings().running_version);
  });
}

// The updater and the release the call names under `key`; none when the call was answered with why.
std::optional<std::pair<UpdaterState*, updater::Release>> named_release(App& app, Invocation& call,
                                                                        std::string_view command, std::string_view key) {
  auto* s = state_with_updater(app, call);
  if (!s) return std::nullopt;
  auto handle = handle_argument(call.args, command, key);
  if (!handle) {
    call.responder.fail(handle.error());
    return std::nullopt;
  }
  auto release = s->resources.get<updater::Release>(*handle);
  if (!release) {
    call.responder.fail(no_such("update", *handle));
    return std::nullopt;
  }
  return std::pair{s, std::move(*release)};
}

void download(App& app, Invocation& call, const shell::UrlScope&) {
  auto named = named_release(app, call, "download", "handle");
  if (!named) return;
  answer_later(app, call, [s = named->first, release = std::move(named->second)]() -> std::expected<std::string, std::string> {
    auto file = s->updater->download(release);
    if (!file) return std::unexpected(std::move(file.error()));
    // Read before the bytes are moved into the shared vector on the next step; afterwards the size
    // would no longer be the file's.
    const std::uint64_t size = file->size();
    const auto kept = s->resources.add(std::make_shared<const std::vector<std::uint8_t>>(std::move(*file)));
    std::string out = "{\"handle\":";
    json::write_uint(out, kept);
    out += ",\"size\":";
    json::write_uint(out, size);
    return out + "}";
  });
}

// Takes two handles: `update` for the release and `bytes` for the file a download kept. Both items
// are held by the job itself, so closing either handle during the install does no harm. Neither
// handle is closed by a successful install.
void install(App& app, Invocation& call, const shell::UrlScope&) {
  auto named = named_release(app, call, "install", "update");
  if (!named) return;
  auto bytes = handle_argument(call.args, "install", "bytes");
  if (!bytes) return call.responder.fail(bytes.error());
  auto file = named->first->resources.get<File>(*bytes);
  if (!file) return call.responder.fail(no_such("download", *bytes));
  answer_later(app, call, [s = named->first, release = std::move(named->second), file = std::move(*file)]()
                              -> std::expected<std::string, std::string> {
    if (auto done = install_file(*s, release, file); !done) return std::unexpected(std::move(done.error()));
    return std::string("null");
  });
}

// The file gets no handle: it lives only in this job and is freed when the job ends, whether the
// install succeeded or not.
void download_and_install(App& app, Invocation& call, const shell::UrlScope&) {
  auto named = named_release(app, call, "download_and_install", "handle");
  if (!named) return;
  answer_later(app, call, [s = named->first, release = std::move(named->second)]() -> std::expected<std::string, std::string> {
    auto file = s->updater->download(release);
    if (!file) return std::unexpected(std::move(file.error()));
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(*file));
    if (auto done = install_file(*s, release, held); !done) return std::unexpected(std::move(done.error()));
    return std::string("null");
  });
}

// Works on releases and files alike and asks for no updater, so it answers at once on the calling
// thread.
void close_resource(App& app, Invocation& call, const shell::UrlScope&) {
  auto handle = handle_argument(call.args, "close", "handle");
  if (!handle) return call.responder.fail(handle.error());
  if (!app.state<UpdaterState>().resources.close(*handle)) return call.responder.fail(no_such("resource", *handle));
  call.responder.ok_null();
}

}  // namespace

// The commands are registered even without a fetcher; a page then gets the text in `kNoFetcher`
// from those that need the updater. The state must be managed before it is fetched on the next
// line.
shell::Result<void> install_updater(App& app, UpdaterParts parts) {
  app.manage<UpdaterState>();
  auto& s = app.state<UpdaterState>();
  if (parts.fetcher) {
    const auto& config = app.config();
    updater::UpdaterSettings settings;
    settings.endpoints = config.updater_endpoints;
    settings.pubkey = config.updater_pubkey;
    settings.running_version = config.version;
    s.updater = std::make_unique<updater::Updater>(std::move(settings), std::move(parts.fetcher));
  }
  s.installer = std::move(parts.installer);
  shell::Builder::add_plugin_command(app, "plugin:updater|check", check);
  shell::Builder::add_plugin_command(app, "plugin:updater|download", download);
  shell::Builder::add_plugin_command(app, "plugin:updater|install", install);
  shell::Builder::add_plugin_command(app, "plugin:updater|download_and_install", download_and_install);
  shell::Builder::add_plugin_command(app, "plugin:resources|close", close_resource);
  return {};
}

}  // namespace vl::app
