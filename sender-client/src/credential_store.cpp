/*
 * Derives a fixed-length key from a base URL and keeps secrets in an in-memory map under keys the
 * caller passes in. Loading, storing and deleting take one mutex, then test the unavailable flag,
 * so a switched-off store answers Vault before the map is touched. Switching it off leaves the
 * entries in place.
 */
#include "quarn/sender_client/credential_store.hpp"

#include <openssl/evp.h>

namespace quarn::sender_client {

using core::ErrorKind;
using core::SecretString;

// SHA-256 yields 32 bytes, hence 64 hex digits. The URL is hashed byte for byte, so adding a
// trailing slash changes the key.
std::string credential_key(std::string_view base_url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(base_url.data(), base_url.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0xA7 becomes "a7".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::expected<std::optional<SecretString>, ErrorKind> MemoryCredentialStore::load_credential(
    std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(ErrorKind::Vault);
  const auto it = entries_.find(key);
  // An unknown key is a success holding an empty optional, distinct from the Vault error.
  if (it == entries_.end()) return std::optional<SecretString>();
  return std::optional<SecretString>(it->second);
}

std::expected<void, ErrorKind> MemoryCredentialStore::store_credential(std::string_view key,
                                                                       const SecretString& secret) const {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(ErrorKind::Vault);
  // Assignment wipes the replaced secret.
  entries_.insert_or_assign(std::string(key), secret);
  return {};
}

std::expected<void, ErrorKind> MemoryCredentialStore::delete_credential(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(ErrorKind::Vault);
  // Deleting an absent key also succeeds.
  if (const auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

std::size_t MemoryCredentialStore::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quarn::sender_client
