#include "vl/platform/linux/scheme_handler.hpp"

#include <cstdlib>

#include "desktop_entry.hpp"
#include "vl/platform/linux/desktop_exec.hpp"

namespace vl::platform {

namespace {

std::filesystem::path default_data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local" / "share";
}

}  // namespace

std::filesystem::path SchemeHandler::entry() const { return data_home / "applications" / (identifier + ".desktop"); }

std::expected<bool, std::string> SchemeHandler::ensure() const {
  const std::string exec = desktop_exec(program) + " %u";
  const std::string mime = "x-scheme-handler/" + scheme + ";";
  if (desktop_entry::read(entry(), "Exec") == exec && desktop_entry::read(entry(), "MimeType") == mime) return false;
  auto written = desktop_entry::write(entry(), {{"Type", "Application"},
                                                {"Name", name},
                                                {"Exec", exec},
                                                {"MimeType", mime},
                                                {"NoDisplay", "true"}});
  if (!written) return std::unexpected(written.error());
  return true;
}

SchemeHandler SchemeHandler::for_this_program(std::string identifier, std::string name, std::string scheme) {
  return SchemeHandler{default_data_home(), std::move(identifier), std::move(name), desktop_entry::this_program(),
                       std::move(scheme)};
}

}  // namespace vl::platform
