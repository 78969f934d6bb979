/*
 * Switches a program's start at logon on and off through two registry values of the same name: a
 * command line in the Run key and a binary mark in the startup-approved key. Enabling writes both
 * and the query reads both, while disabling deletes only the command, since without it the entry
 * counts as off whatever the mark says. Keys are opened afresh for each operation and nothing is
 * cached, so a change made by another program shows at the next query.
 */
#include "vl/platform/windows/run_key_login_item.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <utility>

#include "win_text.hpp"

namespace vl::platform {

namespace {

// Approved: 2 in the first little-endian word, nothing in the last 8 bytes.
constexpr std::array<BYTE, 12> kApproved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Registry functions return their error as a status, so it is passed in here instead of being
// fetched with GetLastError.
std::unexpected<std::string> failure(LSTATUS status) { return std::unexpected(win::error_text(static_cast<DWORD>(status))); }

// A key opened for the duration of one operation.
class Key {
 public:
  Key() = default;
  // A copy would close the same registry handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // Filled by the open and create calls. Use it once per object: a second handle would overwrite
  // the first without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

RunKeyLoginItem::RunKeyLoginItem(HKEY__* root, std::string name, std::string program, std::vector<std::string> args)
    : root_(root), name_(win::widen(name)), program_(std::move(program)), args_(std::move(args)) {}

RunKeyLoginItem RunKeyLoginItem::for_this_program(std::string name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut off and the buffer size returned, so a length equal to the
    // size means another round with 520 units, then 1040. A path that fits gives its length
    // without the terminator, which is below the size.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return RunKeyLoginItem(HKEY_CURRENT_USER, std::move(name), win::narrow(path));
}

// The path goes in double quotes: unquoted, Windows would split a path with blanks ("C:\Program Files\...")
// at its first blank when it starts the entry, and run C:\Program.exe if there is one. A Windows path
// cannot hold a double quote itself.
std::string RunKeyLoginItem::command() const {
  std::string text = '"' + program_ + "\" ";
  for (std::size_t i = 0; i < args_.size(); ++i) {
    // Arguments are joined by single blanks just as they were given: C:\a.exe with -x and -y
    // becomes "C:\a.exe" -x -y. One that contains a blank must already carry its own quotes.
    if (i) text += ' ';
    text += args_[i];
  }
  return text;
}

LoginItem::Result<bool> RunKeyLoginItem::enabled() {
  Key run;
  const std::wstring run_path(kRunKey);
  // A Run key that cannot be opened is an error here, even when it is merely absent; only a
  // missing value inside it answers false.
  if (LSTATUS s = RegOpenKeyExW(root_, run_path.c_str(), 0, KEY_QUERY_VALUE, run.out()); s != ERROR_SUCCESS) {
    return failure(s);
  }
  DWORD type = 0;
  DWORD size = 0;
  // A value that cannot be read counts as absent.
  const LSTATUS s = RegQueryValueExW(run.get(), name_.c_str(), nullptr, &type, nullptr, &size);
  if (s != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;

  Key approved;
  const std::wstring approved_path(kStartupApprovedKey);
  if (RegOpenKeyExW(root_, approved_path.c_str(), 0, KEY_QUERY_VALUE, approved.out()) != ERROR_SUCCESS) return true;
  std::vector<BYTE> value(64);
  DWORD bytes = static_cast<DWORD>(value.size());
  LSTATUS read = RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, value.data(), &bytes);
  // The mark is longer than 64 bytes and `bytes` now holds the size it needs, so the read is
  // repeated with that much room.
  if (read == ERROR_MORE_DATA) {
    value.resize(bytes);
    read = RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, value.data(), &bytes);
  }
  // Without a readable mark of at least 8 bytes, the Run value alone decides and the entry counts
  // as enabled.
  if (read != ERROR_SUCCESS || bytes < 8) return true;
  // For a 12-byte mark these are bytes 4 to 11; one non-zero byte among them means switched off.
  // The range ends at `bytes`, not at the end of the vector, which may be longer.
  return std::all_of(value.begin() + bytes - 8, value.begin() + bytes, [](BYTE b) { return b == 0; });
}

LoginItem::Result<void> RunKeyLoginItem::enable() {
  const std::wstring command_text = win::widen(command());
  Key run;
  const std::wstring run_path(kRunKey);
  if (LSTATUS s = RegCreateKeyExW(root_, run_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.out(), nullptr);
      s != ERROR_SUCCESS) {
    return failure(s);
  }
  // The size of a REG_SZ value includes its terminator: 10 characters take (10 + 1) * 2 = 22
  // bytes.
  const DWORD text_bytes = static_cast<DWORD>((command_text.size() + 1) * sizeof(wchar_t));
  if (LSTATUS s = RegSetValueExW(run.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command_text.c_str()),
                                 text_bytes);
      s != ERROR_SUCCESS) {
    return failure(s);
  }
  Key approved;
  const std::wstring approved_path(kStartupApprovedKey);
  if (LSTATUS s =
          RegCreateKeyExW(root_, approved_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, approved.out(), nullptr);
      s != ERROR_SUCCESS) {
    return failure(s);
  }
  // Replaces a mark that had switched the entry off; otherwise enabled() would still answer false
  // with the command in place. A failure here leaves the command already written.
  if (LSTATUS s = RegSetValueExW(approved.get(), name_.c_str(), 0, REG_BINARY, kApproved.data(), kApproved.size());
      s != ERROR_SUCCESS) {
    return failure(s);
  }
  return {};
}

LoginItem::Result<void> RunKeyLoginItem::disable() {
  Key run;
  const std::wstring run_path(kRunKey);
  LSTATUS s = RegOpenKeyExW(root_, run_path.c_str(), 0, KEY_SET_VALUE, run.out());
  if (s == ERROR_FILE_NOT_FOUND) return {};  // no Run key: no value in it either
  if (s != ERROR_SUCCESS) return failure(s);
  s = RegDeleteValueW(run.get(), name_.c_str());
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return failure(s);
  return {};
}

}  // namespace vl::platform
