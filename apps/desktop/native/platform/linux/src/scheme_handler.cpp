/*
 * Makes the program the desktop's handler for a URL scheme. It compares the stored desktop entry
 * with the wanted command and MIME type, rewrites it if either differs, and then names that entry
 * as the default in mimeapps.list. The entry comes first, so a failure to write it leaves the list
 * of defaults alone. The result is true when a file was changed and false when everything was
 * already in place, so repeating the call is cheap.
 */
#include "vl/platform/linux/scheme_handler.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "desktop_entry.hpp"
#include "vl/platform/linux/desktop_exec.hpp"

namespace vl::platform {

namespace {

std::filesystem::path default_data_home() {
  // An unset, empty or relative value falls through to the home folder: HOME=/home/a gives
  // /home/a/.local/share.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local" / "share";
}

std::filesystem::path default_config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config";
}

constexpr const char* kDefaults = "Default Applications";

// Makes `desktop_id` the default for `mime` in the mimeapps.list at `file`; true when written.
std::expected<bool, std::string> make_default(const std::filesystem::path& file, const std::string& mime,
                                              const std::string& desktop_id) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> k(g_key_file_new(), g_key_file_free);
  GError* error = nullptr;
  // The list also holds the user's other choices, so comments and translations must survive being
  // loaded and written back.
  const auto keep = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (!g_key_file_load_from_file(k.get(), file.c_str(), keep, &error)) {
    // A missing list is simply started empty. Any other failure stops here, because going on would
    // replace an existing list with one holding just our key.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error ? error->message : "cannot read";
    g_clear_error(&error);
    if (!missing) return std::unexpected(file.string() + ": " + text);
  }
  gchar* now = g_key_file_get_string(k.get(), kDefaults, mime.c_str(), nullptr);
  const bool same = now && desktop_id == now;
  g_free(now);
  // Returning before the write leaves the file untouched when the default is already ours.
  if (same) return false;
  g_key_file_set_string(k.get(), kDefaults, mime.c_str(), desktop_id.c_str());
  gsize length = 0;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(k.get(), &length, nullptr), g_free);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(desktop_entry::os_error(ec.value()));
  if (!g_file_set_contents(file.c_str(), text.get(), static_cast<gssize>(length), &error)) {
    std::string failed = error ? error->message : "cannot write";
    g_clear_error(&error);
    return std::unexpected(file.string() + ": " + failed);
  }
  return true;
}

}  // namespace

std::filesystem::path SchemeHandler::entry() const { return data_home / "applications" / (identifier + ".desktop"); }

std::expected<bool, std::string> SchemeHandler::ensure() const {
  // The field code stays outside the quoting, which would double its percent sign. Program /opt/p
  // gives "/opt/p" %u, and the desktop puts the opened URL in place of %u.
  const std::string exec = desktop_exec(program) + " %u";
  const std::string mime = "x-scheme-handler/" + scheme;
  bool wrote = false;
  // A missing file or key reads as no value, which differs from every string, so a first run
  // writes the entry too. The semicolon ends each item of a key-file list.
  if (desktop_entry::read(entry(), "Exec") != exec || desktop_entry::read(entry(), "MimeType") != mime + ";") {
    auto written = desktop_entry::write(entry(), {{"Type", "Application"},
                                                  {"Name", name},
                                                  {"Exec", exec},
                                                  {"MimeType", mime + ";"},
                                                  {"NoDisplay", "true"}});
    if (!written) return std::unexpected(written.error());
    wrote = true;
  }
  // An empty config home means the entry is kept up to date but no default is set.
  if (config_home.empty()) return wrote;
  // The list refers to entries by file name, such as x.desktop, and not by path.
  auto made = make_default(config_home / "mimeapps.list", mime, entry().filename().string());
  if (!made) return std::unexpected(made.error());
  return wrote || *made;
}

SchemeHandler SchemeHandler::for_this_program(std::string identifier, std::string name, std::string scheme) {
  return SchemeHandler{default_data_home(), std::move(identifier), std::move(name), desktop_entry::this_program(),
                       std::move(scheme), default_config_home()};
}

}  // namespace vl::platform
