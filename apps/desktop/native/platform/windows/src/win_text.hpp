#pragma once
// Texts across the Windows API: UTF-8 in our code, UTF-16 in the system's, and the system's own
// words for an error code.

#include <windows.h>

#include <string>
#include <string_view>

namespace vl::platform::win {

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD, as the system converts it.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of `code` and the code: "Access is denied. (os error 5)".
std::string error_text(DWORD code);

}  // namespace vl::platform::win
