#include "vl/platform/windows/run_key_login_item.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace vl::platform {
namespace {

// A key of the test's own under the current user's hive, standing for the hive, removed after.
class ScratchHive {
 public:
  ScratchHive() {
    path_ = L"Software\\VelmoraTests\\login-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    // Windows has the Run key from the start.
    HKEY run = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key_, std::wstring(kRunKey).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(run);
  }
  ~ScratchHive() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  HKEY get() const { return key_; }

  // A value below the hive, as another program (or Windows' settings) left it.
  void set(std::wstring_view key, const wchar_t* name, DWORD type, std::vector<BYTE> bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, std::wstring(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // A value's type and bytes, none when it is absent.
  std::optional<std::pair<DWORD, std::vector<BYTE>>> get(std::wstring_view key, const wchar_t* name) const {
    DWORD type = 0, size = 0;
    const std::wstring k(key);
    if (RegGetValueW(key_, k.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<BYTE> bytes(size);
    RegGetValueW(key_, k.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(), &size);
    bytes.resize(size);
    return std::make_pair(type, bytes);
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

std::vector<BYTE> utf16_bytes(std::wstring_view text) {
  std::vector<BYTE> bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xff));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

const std::vector<BYTE> kApproved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr const char* kProgram = "C:\\Users\\Ada\\AppData\\Local\\Velmora\\velmora.exe";

TEST(RunKeyLoginItem, WritesTheRunAndApprovalValuesAndReadsThemBack) {
  ScratchHive hive;
  RunKeyLoginItem item(hive.get(), "Velmora", kProgram);
  EXPECT_EQ(item.enabled().value(), false);
  EXPECT_TRUE(item.disable()) << "off when it is off";

  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.enabled().value(), true);
  EXPECT_EQ(hive.get(kRunKey, L"Velmora"),
            std::make_pair(DWORD{REG_SZ}, utf16_bytes(L"\"C:\\Users\\Ada\\AppData\\Local\\Velmora\\velmora.exe\" ")));
  EXPECT_EQ(hive.get(kStartupApprovedKey, L"Velmora"), std::make_pair(DWORD{REG_BINARY}, kApproved));
  ASSERT_TRUE(item.enable()) << "twice writes the same values";
  EXPECT_EQ(item.enabled().value(), true);

  // Off deletes the Run value only: the approval still says approved, and the answer is off.
  ASSERT_TRUE(item.disable());
  EXPECT_EQ(item.enabled().value(), false);
  EXPECT_FALSE(hive.get(kRunKey, L"Velmora"));
  EXPECT_EQ(hive.get(kStartupApprovedKey, L"Velmora"), std::make_pair(DWORD{REG_BINARY}, kApproved));
  EXPECT_TRUE(item.disable());
}

// The path is quoted so that Windows does not split it at a blank when it starts the entry (and run
// C:\Users\Jane.exe or C:\Program.exe instead); the arguments follow it joined by blanks.
TEST(RunKeyLoginItem, TheRunValueIsTheQuotedPathThenTheArguments) {
  const struct Row {
    const char* program;
    std::vector<std::string> args;
    const wchar_t* value;
  } rows[] = {
      {"C:\\v.exe", {"--hidden", "x"}, L"\"C:\\v.exe\" --hidden x"},
      {"C:\\Users\\Jane Doe\\AppData\\Local\\Programs\\Velmora\\velmora.exe", {},
       L"\"C:\\Users\\Jane Doe\\AppData\\Local\\Programs\\Velmora\\velmora.exe\" "},
      {"C:\\Program Files\\Velmora\\velmora.exe", {"--hidden"},
       L"\"C:\\Program Files\\Velmora\\velmora.exe\" --hidden"},
  };
  for (const auto& row : rows) {
    ScratchHive hive;
    RunKeyLoginItem item(hive.get(), "Velmora", row.program, row.args);
    ASSERT_TRUE(item.enable()) << row.program;
    EXPECT_EQ(hive.get(kRunKey, L"Velmora"), std::make_pair(DWORD{REG_SZ}, utf16_bytes(row.value))) << row.program;
    EXPECT_EQ(item.enabled().value(), true) << row.program;
  }
}

// How the approval value, as Windows' start-up settings or another program left it, reads.
TEST(RunKeyLoginItem, TheApprovalValueDecides) {
  const struct Row {
    const char* what;
    std::optional<std::vector<BYTE>> approval;
    bool on;
  } rows[] = {
      {"no approval value", std::nullopt, true},
      {"approved", kApproved, true},
      {"switched off in the settings", std::vector<BYTE>{3, 0, 0, 0, 0x5e, 0x1b, 0x7a, 0x21, 0xc4, 0x3d, 0xd9, 0x01}, false},
      {"shorter than 8 bytes", std::vector<BYTE>{3, 0, 0, 0, 1, 1, 1}, true},
      {"8 bytes, the last non-zero", std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"longer, ending in 8 zeros", std::vector<BYTE>{3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const auto& row : rows) {
    ScratchHive hive;
    hive.set(kRunKey, L"Velmora", REG_SZ, utf16_bytes(L"C:\\v.exe "));
    if (row.approval) hive.set(kStartupApprovedKey, L"Velmora", REG_BINARY, *row.approval);
    RunKeyLoginItem item(hive.get(), "Velmora", "C:\\v.exe");
    EXPECT_EQ(item.enabled().value(), row.on) << row.what;
    // Turning it on rewrites the approval, whatever it said.
    ASSERT_TRUE(item.enable()) << row.what;
    EXPECT_EQ(item.enabled().value(), true) << row.what;
    EXPECT_EQ(hive.get(kStartupApprovedKey, L"Velmora"), std::make_pair(DWORD{REG_BINARY}, kApproved)) << row.what;
  }
}

TEST(RunKeyLoginItem, ARunValueThatIsNotAStringIsOff) {
  ScratchHive hive;
  hive.set(kRunKey, L"Velmora", REG_DWORD, {1, 0, 0, 0});
  RunKeyLoginItem item(hive.get(), "Velmora", "C:\\v.exe");
  EXPECT_EQ(item.enabled().value(), false);
  hive.set(kRunKey, L"Other", REG_SZ, utf16_bytes(L"C:\\other.exe "));
  EXPECT_EQ(item.enabled().value(), false) << "another program's entry";
}

// The system's words differ between its versions (and Wine); the code is the system's own.
void expect_system_error(const LoginItem::Result<bool>& r, const char* what, const char* code) {
  ASSERT_FALSE(r) << what;
  EXPECT_TRUE(r.error().ends_with(code) && r.error().size() > std::string_view(code).size() + 2) << r.error();
}
void expect_system_error(const LoginItem::Result<void>& r, const char* what, const char* code) {
  ASSERT_FALSE(r) << what;
  EXPECT_TRUE(r.error().ends_with(code) && r.error().size() > std::string_view(code).size() + 2) << r.error();
}

TEST(RunKeyLoginItem, KeysThatCannotBeOpenedAreTheSystemsError) {
  ScratchHive hive;
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(hive.get(), nullptr, 0, KEY_READ, &closed), ERROR_SUCCESS);
  RegCloseKey(closed);
  RunKeyLoginItem item(closed, "Velmora", "C:\\v.exe");
  expect_system_error(item.enabled(), "read", " (os error 6)");
  expect_system_error(item.enable(), "on", " (os error 6)");
  expect_system_error(item.disable(), "off", " (os error 6)");

  // Without a Run key the question cannot be asked; off has nothing to delete.
  ASSERT_EQ(RegDeleteKeyW(hive.get(), std::wstring(kRunKey).c_str()), ERROR_SUCCESS);
  RunKeyLoginItem bare(hive.get(), "Velmora", "C:\\v.exe");
  expect_system_error(bare.enabled(), "no Run key", " (os error 2)");
  EXPECT_TRUE(bare.disable());
}

}  // namespace
}  // namespace vl::platform
