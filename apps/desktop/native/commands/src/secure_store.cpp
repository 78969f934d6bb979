/*
 * Reads, writes and removes secrets by key. The three commands go first through secure_entry,
 * which checks the key and only then asks DefaultSecretStore for the store, so a bad key never
 * causes one to be made. The entry holds a plain pointer to a store that DefaultSecretStore owns
 * and must not outlive it. Errors from the store are passed on unchanged.
 */
#include "vl/commands/secure_store.hpp"

#include "vl/json/convert.hpp"

namespace vl::commands {

namespace {

bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool valid_key(std::string_view key) {
  // The size is in bytes, which equals characters for keys that pass, since the allowed ones are
  // all ASCII.
  if (key.empty() || key.size() > kSecureKeyMaxBytes) return false;
  for (char c : key) {
    if (!key_char(c)) return false;
  }
  return true;
}

// The key as an error shows it: in double quotes, escaped as every other text in our errors is.
std::string quoted(std::string_view key) {
  // Only the length matters: it cuts the word that describe_string puts before the opening quote,
  // so it must match that text exactly.
  constexpr std::string_view kPrefix = "string ";
  return json::describe_string(key).substr(kPrefix.size());
}

}  // namespace

platform::SecretStore& DefaultSecretStore::get() {
  // If make_ throws, the flag stays unset and the next call tries again. A returned store is kept
  // for good, so make_ must not return null.
  std::call_once(once_, [this] { store_ = make_(); });
  return *store_;
}

std::expected<SecureEntry, std::string> secure_entry(DefaultSecretStore& store, std::string_view service,
                                                     std::string_view key) {
  if (!valid_key(key)) return std::unexpected(std::string(kNotASecureKey) + quoted(key));
  return SecureEntry{&store.get(), std::string(service), std::string(key)};
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  // Unsigned, because a signed char would make lead bytes negative and the 0xF0 test would miss
  // them. F0 9D 84 9E counts 2, C3 A9 counts 1.
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are the characters beyond the BMP
  }
  return units;
}

std::expected<std::optional<std::string>, std::string> secure_get(DefaultSecretStore& store, std::string_view service,
                                                                  std::string_view key) {
  auto entry = secure_entry(store, service, key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return entry->store->read(entry->service, entry->user);
}

std::expected<void, std::string> secure_set(DefaultSecretStore& store, std::string_view service, std::string_view key,
                                            std::string_view value) {
  auto entry = secure_entry(store, service, key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Checked before the write, so a refused value leaves the stored one as it was.
  if (utf16_units(value) > kSecretMaxUtf16Units) return std::unexpected(std::string(kValueTooLong));
  return entry->store->write(entry->service, entry->user, value);
}

std::expected<void, std::string> secure_delete(DefaultSecretStore& store, std::string_view service,
                                               std::string_view key) {
  auto entry = secure_entry(store, service, key);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return entry->store->remove(entry->service, entry->user);
}

}  // namespace vl::commands
