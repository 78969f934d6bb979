#pragma once
// Files and texts around signing, for the updater's tests and those of the program's updates.

#include <filesystem>
#include <string>

namespace vl::updater::testing {

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace vl::updater::testing
