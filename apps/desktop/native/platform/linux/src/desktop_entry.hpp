#pragma once
// Desktop entry files: written whole (beside the file, then renamed) and read with GLib's key-file
// reader, so that what the desktop reads is what we meant.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::platform::desktop_entry {

// The path desktop entries run for this program: the launcher beside this program's file when there
// is one, else this program's own path (/proc/self/exe); empty when that cannot be read.
std::string this_program();

// "<strerror> (os error <code>)"
std::string os_error(int code);

// Writes `keys` into the group "Desktop Entry" of `file`, creating its folder; the error is the
// system's text.
std::expected<void, std::string> write(const std::filesystem::path& file,
                                       const std::vector<std::pair<std::string, std::string>>& keys);

// The value of `key` in the group "Desktop Entry" (key-file escapes resolved); none when the file
// or the key is missing or the file is no key file.
std::optional<std::string> read(const std::filesystem::path& file, const std::string& key);

}  // namespace vl::platform::desktop_entry
