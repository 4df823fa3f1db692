#include "quarn/app/profiles/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

static_assert(kAppId == sender_client::kCredentialService, "one name for the entries and the window");

namespace {

using core::ErrorKind;

// The schema name and the two attributes stay fixed across versions, so that stored
// sessions survive an update.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "de.halvendorf.vestralink.quarn-native.Session",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The Secret Service takes attribute values and text secrets as UTF-8 only.
bool acceptable_text(std::string_view text) { return !text.empty() && core::utf8::is_valid(text); }

struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error != nullptr) g_error_free(error);
  }
};

}  // namespace

std::expected<std::optional<core::SecretString>, ErrorKind> SecretServiceCredentialStore::load_credential(
    std::string_view key) const {
  if (!acceptable_text(key)) return std::unexpected(ErrorKind::Vault);
  const std::string account(key);
  const std::string service(kAppId);
  ErrorGuard guard;
  gchar* found = secret_password_lookup_sync(credential_schema(), nullptr, &guard.error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
  if (guard.error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return std::unexpected(ErrorKind::Vault);
  }
  if (found == nullptr) return std::optional<core::SecretString>();
  core::SecretString secret{std::string_view(found)};
  // Wipes the library's copy before freeing it.
  secret_password_free(found);
  return std::optional<core::SecretString>(std::move(secret));
}

std::expected<void, ErrorKind> SecretServiceCredentialStore::store_credential(std::string_view key,
                                                                 const core::SecretString& secret) const {
  if (!acceptable_text(key) || !core::utf8::is_valid(secret.expose())) return std::unexpected(ErrorKind::Vault);
  const std::string account(key);
  const std::string service(kAppId);
  // A NUL-terminated copy for the library, wiped by SecretString when it goes.
  core::SecretString terminated;
  terminated.reserve(secret.size() + 1);
  terminated.append(secret.expose());
  terminated.push_back('\0');
  ErrorGuard guard;
  const gboolean stored = secret_password_store_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, "Vestralink Quarn", terminated.data(), nullptr, &guard.error,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!stored || guard.error != nullptr) return std::unexpected(ErrorKind::Vault);
  return {};
}

std::expected<void, ErrorKind> SecretServiceCredentialStore::delete_credential(std::string_view key) const {
  if (!acceptable_text(key)) return std::unexpected(ErrorKind::Vault);
  const std::string account(key);
  const std::string service(kAppId);
  ErrorGuard guard;
  // FALSE without an error means there was nothing to remove, which counts as success.
  secret_password_clear_sync(credential_schema(), nullptr, &guard.error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (guard.error != nullptr) return std::unexpected(ErrorKind::Vault);
  return {};
}

}  // namespace quarn::app
