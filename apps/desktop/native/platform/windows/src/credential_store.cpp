/*
 * Keeps secrets as generic credentials in the Windows credential store, one for a pair of service
 * and user. Reading, writing and removing build the same target name from the pair, which is how a
 * later call finds what an earlier one stored. Secrets are UTF-8 for the caller and UTF-16 in the
 * stored blob. Failures come back as text whose prefix tells an unreachable store from other
 * platform failures.
 */
#include "vl/platform/windows/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <cstring>

#include "win_text.hpp"

namespace vl::platform {

namespace {

// The system's limit on a credential's secret.
constexpr std::size_t kSecretMaxBytes = 2560;

std::unexpected<std::string> failure(DWORD code) {
  // The logon session has no credential store (a service account, a session being torn down).
  const bool unreachable = code == ERROR_NO_SUCH_LOGON_SESSION;
  return std::unexpected((unreachable ? std::string(kStorageUnreachable) : std::string(kPlatformFailure)) +
                         win::error_text(code));
}

}  // namespace

// User "key" and service "app" give "key.app". Changing the order or the dot would leave
// credentials already stored under names that no call looks up.
std::string credential_target(std::string_view service, std::string_view user) {
  std::string target(user);
  target += '.';
  target += service;
  return target;
}

SecretStore::Result<std::optional<std::string>> CredentialStore::read(std::string_view service, std::string_view user) {
  const std::wstring target = win::widen(credential_target(service, user));
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
    return failure(code);
  }
  const DWORD bytes = credential->CredentialBlobSize;
  // UTF-16 units take two bytes each, so 5 bytes would be two units and a stray half. The
  // credential is freed on this way out too.
  if (bytes % 2 != 0) {
    CredFree(credential);
    return std::unexpected(std::string(kPlatformFailure) + "the stored secret is not UTF-16 text");
  }
  std::wstring text(bytes / 2, L'\0');
  // The blob has a length and no terminator. An empty secret copies nothing and comes back as an
  // empty string, distinct from the nullopt of a missing credential.
  if (bytes) std::memcpy(text.data(), credential->CredentialBlob, bytes);
  CredFree(credential);
  // Unpaired surrogates would come back changed: refused rather than read otherwise than stored.
  if (!text.empty() &&
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                          nullptr, nullptr) == 0) {
    return std::unexpected(std::string(kPlatformFailure) + "the stored secret is not UTF-16 text");
  }
  return std::optional<std::string>(win::narrow(text));
}

SecretStore::Result<void> CredentialStore::write(std::string_view service, std::string_view user,
                                                 std::string_view secret) {
  std::wstring target = win::widen(credential_target(service, user));
  std::wstring name = win::widen(user);
  std::wstring blob = win::widen(secret);
  // The limit applies to the UTF-16 form: 1280 ASCII characters make exactly 2560 bytes and pass,
  // 1281 make 2562 and are refused.
  const std::size_t bytes = blob.size() * sizeof(wchar_t);
  if (bytes > kSecretMaxBytes) {
    return std::unexpected(std::string(kPlatformFailure) + "the secret is longer than the platform limit of 2560 bytes");
  }
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  // The structure only points at the local strings, so they have to live until CredWriteW has
  // returned.
  credential.TargetName = target.data();
  credential.UserName = name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(bytes);
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  if (!CredWriteW(&credential, 0)) return failure(GetLastError());
  return {};
}

SecretStore::Result<void> CredentialStore::remove(std::string_view service, std::string_view user) {
  const std::wstring target = win::widen(credential_target(service, user));
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    // A credential that is already gone counts as removed, so removing twice succeeds.
    if (code != ERROR_NOT_FOUND) return failure(code);
  }
  return {};
}

}  // namespace vl::platform
