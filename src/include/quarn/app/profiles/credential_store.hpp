#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/sender_client/credential_store.hpp"

namespace quarn::app {

using sender_client::credential_key;

// The remembered refresh tokens in the desktop's Secret Service (libsecret over
// D-Bus), one entry per server: attributes service = the application id and account =
// the credential key. Stateless; every call goes to the service and blocks while it
// answers, so callers run it on the blocking pool. Without a reachable Secret Service
// every call fails with Vault; nothing is ever kept in a file of our own.
class SecretServiceCredentialStore final : public sender_client::CredentialStore {
 public:
  std::expected<std::optional<core::SecretString>, core::ErrorKind> load_credential(
      std::string_view key) const override;
  std::expected<void, core::ErrorKind> store_credential(std::string_view key,
                                                        const core::SecretString& secret) const override;
  std::expected<void, core::ErrorKind> delete_credential(std::string_view key) const override;
};

}  // namespace quarn::app
