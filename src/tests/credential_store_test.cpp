/*
 * Tests how server addresses are hashed into storage keys, and the store, read, overwrite and
 * delete cycle against a Secret Service keyring. The key test needs no setup; the others are gated
 * by environment variables, because they need either a working keyring session or a bus without
 * one. Failures come back as an error value, while an absent entry is a success holding nothing,
 * and the checks keep the two apart.
 */
#include "quarn/app/profiles/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn::app {
namespace {

using core::ErrorKind;
using core::SecretString;

TEST(CredentialKey, Sha256LowerHex) {
  // sha256("https://example.org/")
  EXPECT_EQ(credential_key("https://example.org/"), "8198830c08aff746a4d979b7241a742442d1ccef0b5d311275215a212046acbd");
  EXPECT_EQ(credential_key(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  // The address is hashed as given, so a missing slash at the end leads to a different entry.
  EXPECT_NE(credential_key("https://example.org"), credential_key("https://example.org/"));
  // A SHA-256 digest has 32 bytes, written as two hex digits each.
  EXPECT_EQ(credential_key("https://a.example/").size(), 64U);
}

// Runs only inside the keyring wrapper (a private D-Bus session with gnome-keyring).
class CredentialStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but the store and both keys are already
    // constructed by then.
    if (std::getenv("QUARN_KEYRING_TEST") == nullptr) GTEST_SKIP() << "needs tests/support/run_with_keyring.sh";
  }
  SecretServiceCredentialStore store;
  const std::string key_a = credential_key("https://a.example/");
  const std::string key_b = credential_key("https://b.example/");
};

TEST_F(CredentialStoreKeyring, ReadBeforeStoreIsNone) {
  const auto loaded = store.load_credential(credential_key("https://never.example/"));
  // The outer value says that the lookup worked, the inner one whether an entry exists.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(CredentialStoreKeyring, StoreReadOverwriteDelete) {
  ASSERT_TRUE(store.store_credential(key_a, SecretString("refresh-1")).has_value());
  auto loaded = store.load_credential(key_a);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->expose(), "refresh-1");

  ASSERT_TRUE(store.store_credential(key_a, SecretString("refresh-2")).has_value());
  loaded = store.load_credential(key_a);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->expose(), "refresh-2");

  // Another server's key does not see it.
  const auto other = store.load_credential(key_b);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  EXPECT_TRUE(store.delete_credential(key_a).has_value());
  EXPECT_TRUE(store.delete_credential(key_a).has_value());  // twice is fine
  loaded = store.load_credential(key_a);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(CredentialStoreKeyring, EntriesAreSeparatePerServer) {
  ASSERT_TRUE(store.store_credential(key_a, SecretString("token-a")).has_value());
  ASSERT_TRUE(store.store_credential(key_b, SecretString("token-b")).has_value());
  EXPECT_EQ((*store.load_credential(key_a))->expose(), "token-a");
  EXPECT_EQ((*store.load_credential(key_b))->expose(), "token-b");
  // Deleting one entry must leave the other readable. The delete after that clears the keyring for
  // later tests.
  EXPECT_TRUE(store.delete_credential(key_a).has_value());
  EXPECT_EQ((*store.load_credential(key_b))->expose(), "token-b");
  EXPECT_TRUE(store.delete_credential(key_b).has_value());
}

TEST_F(CredentialStoreKeyring, RefusedEntryIsVault) {
  EXPECT_EQ(store.store_credential("", SecretString("x")).error(), ErrorKind::Vault);
  // The byte 0xFF never occurs in UTF-8, so this key is not valid text.
  EXPECT_EQ(store.load_credential("\xFF").error(), ErrorKind::Vault);
  EXPECT_EQ(store.delete_credential("").error(), ErrorKind::Vault);
}

// Runs only with a session bus address that leads nowhere.
TEST(CredentialStoreNoService, EveryOperationIsVault) {
  if (std::getenv("QUARN_NO_SECRET_SERVICE_TEST") == nullptr) GTEST_SKIP() << "needs an unreachable session bus";
  SecretServiceCredentialStore store;
  // An ordinary key, so that the error comes from the unreachable service and not from a refused
  // key.
  const std::string key = credential_key("https://a.example/");
  EXPECT_EQ(store.store_credential(key, SecretString("x")).error(), ErrorKind::Vault);
  EXPECT_EQ(store.load_credential(key).error(), ErrorKind::Vault);
  EXPECT_EQ(store.delete_credential(key).error(), ErrorKind::Vault);
}

}  // namespace
}  // namespace quarn::app
