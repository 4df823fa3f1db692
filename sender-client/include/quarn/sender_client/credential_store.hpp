#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"

namespace quarn::sender_client {

// The service name under which remembered sign-ins are kept (the application id).
inline constexpr std::string_view kCredentialService = "de.halvendorf.vestralink.quarn-native";

// The runtime's handle on the operating system's credential store: one secret (the
// refresh token of a remembered session) per server, keyed by credential_key of the
// server's normalised base address. One instance per runtime, shared by every API
// client. The operating system's store keeps nothing in process memory; its calls may
// block while the store answers, so callers run them on the blocking pool.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret, or none when the store holds no entry for the key; Vault when the store
  // cannot be reached or refuses.
  virtual std::expected<std::optional<core::SecretString>, core::ErrorKind> load_credential(
      std::string_view key) const = 0;
  // Creates or overwrites the entry.
  virtual std::expected<void, core::ErrorKind> store_credential(std::string_view key,
                                                                const core::SecretString& secret) const = 0;
  // Removes the entry; a missing entry counts as success.
  virtual std::expected<void, core::ErrorKind> delete_credential(std::string_view key) const = 0;
};

// SHA-256 of the normalised server base address (its UTF-8 bytes, no terminator) as 64
// lower-case hexadecimal digits: the account name of the server's entry.
std::string credential_key(std::string_view base_url);

// A credential store in process memory: for tests and for the design preview, which
// must never touch the operator's real keyring. Secrets are wiped when replaced or
// removed. `set_unavailable(true)` makes every call fail with Vault, as a store that
// cannot be reached does.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<core::SecretString>, core::ErrorKind> load_credential(
      std::string_view key) const override;
  std::expected<void, core::ErrorKind> store_credential(std::string_view key,
                                                        const core::SecretString& secret) const override;
  std::expected<void, core::ErrorKind> delete_credential(std::string_view key) const override;

  void set_unavailable(bool unavailable);
  std::size_t entry_count() const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, core::SecretString, std::less<>> entries_;
  bool unavailable_ = false;
};

}  // namespace quarn::sender_client
