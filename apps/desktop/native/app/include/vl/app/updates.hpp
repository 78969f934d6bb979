#pragma once
// The updater plugin's commands as the main page's update client calls them, over the updater
// (manifest, https, signature) and the install step:
//   plugin:updater|check                 {}                      -> null | {handle, version, current, notes, date}
//   plugin:updater|download              {handle}                -> {handle, size}   (the file's own handle)
//   plugin:updater|install               {update, bytes}         -> null
//   plugin:updater|download_and_install  {handle}                -> null
//   plugin:resources|close               {handle}                -> null
// A file has a handle only once its signature verified; install checks the version once more.
// The work runs on the runtime's blocking pool and answers from there; the handles live in the
// program's resource table until closed.

#include <functional>
#include <memory>

#include "vl/platform/update_installer.hpp"
#include "vl/shell/shell.hpp"
#include "vl/updater/fetch.hpp"

namespace vl::app {

// What the updater plugin is built from: the https fetcher (the session client's TLS rules) and
// the install step. Without a fetcher every check answers that updates cannot be fetched.
struct UpdaterParts {
  std::unique_ptr<updater::Fetcher> fetcher;
  std::unique_ptr<platform::UpdateInstaller> installer;
};

shell::Result<void> install_updater(shell::App& app, UpdaterParts parts);

}  // namespace vl::app
