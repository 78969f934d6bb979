#include "vl/platform/windows/credential_store.hpp"

#include <gtest/gtest.h>

#include "secret_store_contract.hpp"
#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <string>

namespace vl::platform {
namespace {

constexpr std::string_view kApp = "app.velmora.desktop";

// A credential as the system holds it, read past our store.
struct Stored {
  DWORD persist = 0;
  std::wstring user;
  std::wstring secret;
};
std::optional<Stored> stored(const wchar_t* target) {
  PCREDENTIALW c = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  Stored s{c->Persist, c->UserName ? c->UserName : L"", std::wstring(c->CredentialBlobSize / 2, L'\0')};
  std::memcpy(s.secret.data(), c->CredentialBlob, s.secret.size() * 2);
  CredFree(c);
  return s;
}

bool write_raw(const wchar_t* target, std::string_view bytes) {
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<wchar_t*>(target);
  c.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  c.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&c, 0);
}

INSTANTIATE_TEST_SUITE_P(CredentialStore, SecretStoreContract, ::testing::Values([] {
                           return SecretStoreRig{nullptr, [] { return std::make_unique<CredentialStore>(); }};
                         }));

// How the system holds a secret: as UTF-16 under the key's target name, with the default
// persistence; one unit more than the system takes is refused and the old value stays.
TEST(CredentialStore, KeepsAGenericCredentialUnderTheKeysTargetName) {
  CredentialStore store;
  std::string longest;
  for (int i = 0; i < 320; ++i) longest += "\xC3\xA9\xC3\xA9\xF0\x9D\x84\x9E";  // 1280 UTF-16 units
  ASSERT_TRUE(store.write(kApp, "vl.device-settings", longest));
  const auto raw = stored(L"vl.device-settings.app.velmora.desktop");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->user, L"vl.device-settings");
  ASSERT_EQ(raw->secret.size(), 1280u);
  EXPECT_EQ(raw->secret.substr(0, 4), (std::wstring{L'\u00e9', L'\u00e9', wchar_t(0xD834), wchar_t(0xDD1E)}));

  auto longer = store.write(kApp, "vl.device-settings", longest + "x");
  ASSERT_FALSE(longer);
  EXPECT_TRUE(longer.error().starts_with(kPlatformFailure)) << longer.error();
  EXPECT_EQ(store.read(kApp, "vl.device-settings").value(), std::optional<std::string>(longest));
  ASSERT_TRUE(store.remove(kApp, "vl.device-settings"));
  EXPECT_FALSE(stored(L"vl.device-settings.app.velmora.desktop"));
}

// Another program's credential under our target name: its bytes are not taken for text.
TEST(CredentialStore, ASecretThatIsNotUtf16TextIsAFailure) {
  CredentialStore store;
  const struct {
    const wchar_t* target;
    std::string bytes;
  } rows[] = {
      {L"vl.odd.app.velmora.desktop", std::string("abc")},                   // an odd number of bytes
      {L"vl.surrogate.app.velmora.desktop", std::string("\x3d\xd8\x41\x00", 4)},  // a lone high surrogate
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(write_raw(row.target, row.bytes));
    const std::string user = row.target == rows[0].target ? "vl.odd" : "vl.surrogate";
    auto read = store.read(kApp, user);
    ASSERT_FALSE(read) << user;
    EXPECT_EQ(read.error(), std::string(kPlatformFailure) + "the stored secret is not UTF-16 text");
    EXPECT_TRUE(store.remove(kApp, user));
  }
}

}  // namespace
}  // namespace vl::platform
