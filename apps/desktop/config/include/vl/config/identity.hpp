#pragma once
// The program's name and identifier, which name its files, its instance channel and its entries in
// the desktop's stores. Header-only, so that the launcher can use them without the configuration.

#include <string_view>

namespace vl::config {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kIdentifier = "app.velmora.desktop";

}  // namespace vl::config
