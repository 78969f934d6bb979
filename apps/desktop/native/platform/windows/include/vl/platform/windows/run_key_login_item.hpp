#pragma once
// The login item in the current user's registry, as Windows' own start-up settings read it: a string
// value under "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" named by the program's registered name,
// holding its path in double quotes, a blank and its arguments joined by blanks (so, without arguments,
// ending in one blank), and a 12-byte approval value of the same name under
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run": 2 in its first 32-bit
// little-endian word and zeros after it when approved. The student's switch in Windows' start-up
// settings writes non-zero bytes into its last 8 bytes.
//
// Enabled: the Run value is there as a string value and the approval key or value is absent, shorter
// than 8 bytes, or ends in 8 zero bytes. Enabling writes both values (a Run value written before a
// failed approval write stays); disabling deletes the Run value only. Errors are the system's words
// and code.

#include <string>
#include <vector>

#include "vl/platform/login_item.hpp"

struct HKEY__;

namespace vl::platform {

inline constexpr std::wstring_view kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kStartupApprovedKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RunKeyLoginItem final : public LoginItem {
 public:
  // `root` is the current user's hive in the program (a key of their own in tests); it stays the
  // caller's.
  RunKeyLoginItem(HKEY__* root, std::string name, std::string program, std::vector<std::string> args = {});
  // For the running program: HKEY_CURRENT_USER and this executable's path.
  static RunKeyLoginItem for_this_program(std::string name);

  Result<bool> enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // What the Run value holds.
  std::string command() const;

 private:
  HKEY__* root_;
  std::wstring name_;
  std::string program_;
  std::vector<std::string> args_;
};

}  // namespace vl::platform
