/*
 * Pins down what callers may expect of a credential store and of the keys they pass to it. An
 * address is hashed into a key, and a store then saves, loads and deletes one secret under that
 * key. The store tests share no state, since they build their own in-memory store.
 */
#include "quarn/sender_client/credential_store.hpp"

#include <gtest/gtest.h>

namespace quarn::sender_client {
namespace {

using core::ErrorKind;
using core::SecretString;

TEST(CredentialKey, Sha256OfTheAddressInLowerHex) {
  // sha256("https://example.org/")
  EXPECT_EQ(credential_key("https://example.org/"), "8198830c08aff746a4d979b7241a742442d1ccef0b5d311275215a212046acbd");
  EXPECT_EQ(credential_key("").size(), 64U);
  // Only normalised addresses are keyed: the missing "/" is another entry.
  EXPECT_NE(credential_key("https://example.org"), credential_key("https://example.org/"));
}

// What every store must do, run against the in-memory one through the interface.
TEST(MemoryCredentialStore, BehavesAsTheStoreInterfaceRequires) {
  MemoryCredentialStore memory;
  // Both names refer to one object: calls go through the const interface, while entry_count at the
  // end is asked of the concrete class.
  const CredentialStore& store = memory;
  const std::string key_a = credential_key("https://a.example/");
  const std::string key_b = credential_key("https://b.example/");

  auto loaded = store.load_credential(key_a);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());  // nothing stored yet: none, not an error

  ASSERT_TRUE(store.store_credential(key_a, SecretString("refresh-1")).has_value());
  ASSERT_TRUE(store.store_credential(key_a, SecretString("refresh-2")).has_value());
  loaded = store.load_credential(key_a);
  // The outer layer tells whether the call worked and the inner one whether a secret was found, so
  // both are needed before the double dereference.
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->expose(), "refresh-2");
  EXPECT_FALSE(store.load_credential(key_b)->has_value());

  EXPECT_TRUE(store.delete_credential(key_a).has_value());
  EXPECT_TRUE(store.delete_credential(key_a).has_value());  // deleting twice succeeds
  EXPECT_FALSE(store.load_credential(key_a)->has_value());
  EXPECT_EQ(memory.entry_count(), 0U);
}

TEST(MemoryCredentialStore, UnavailableStoreFailsEveryCallWithVault) {
  MemoryCredentialStore memory;
  // Seeded while the store still works, so the refused overwrite with "t" and the refused delete
  // have something they could damage.
  ASSERT_TRUE(memory.store_credential("k", SecretString("s")).has_value());
  memory.set_unavailable(true);
  EXPECT_EQ(memory.load_credential("k").error(), ErrorKind::Vault);
  EXPECT_EQ(memory.store_credential("k", SecretString("t")).error(), ErrorKind::Vault);
  EXPECT_EQ(memory.delete_credential("k").error(), ErrorKind::Vault);
  memory.set_unavailable(false);
  EXPECT_EQ((*memory.load_credential("k"))->expose(), "s");  // nothing changed meanwhile
}

}  // namespace
}  // namespace quarn::sender_client
