/*
 * Tests the signature check on update packages, using signatures the minisign tool makes during
 * the run. The first tests go through verify_update_package, where the signature, the offered
 * version, the platform and the key must all agree with the package. The last one works a level
 * lower, on the parsers for key and signature text and on the bare cryptographic check. The
 * helpers supply matching defaults, so a test spells out only what it changes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <sodium.h>

#include "quarn/app/updater/minisign.hpp"
#include "quarn/app/updater/update_download.hpp"
#include "updater_fixtures.hpp"

namespace quarn::app {
namespace {

using testing::other_signer;
using testing::release_comment;
using testing::shared_signer;

using testing::kPlatform;
const std::string kPackage = "#!/bin/sh\n# installer payload\nexit 0\n";

std::string base64(std::string_view text) { return testing::base64_of(text); }

// The default version equals the one the tests sign for, so an offer built from a good signature
// alone is acceptable.
UpdateOffer offer_with(std::string signature, std::string version = "1.5.5") {
  return UpdateOffer{std::move(version), "", "https://updates.example/setup", std::move(signature)};
}

// The default key is evaluated at each call, so the key pair is made on first use and not during
// static initialisation.
std::expected<void, UpdateFailure> verify(const UpdateOffer& offer, std::string_view package = kPackage,
                                          const MinisignPublicKey& key = shared_signer().public_key()) {
  return verify_update_package(key, offer, kPlatform, package);
}

TEST(UpdateSignature, GoodSignatureVerifiesAsTextAndAsBase64) {
  const std::string signature = shared_signer().sign(kPackage, release_comment("1.5.5", kPlatform));
  EXPECT_TRUE(verify(offer_with(signature)));
  EXPECT_TRUE(verify(offer_with(base64(signature))));
  // Carriage returns at the line ends are tolerated.
  std::string crlf;
  // Puts a carriage return before every newline, so "a\nb\n" becomes "a\r\nb\r\n".
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(offer_with(crlf)));
}

// Every row must end in the same Signature failure, whether the text cannot be parsed, the
// cryptography fails or the version differs.
TEST(UpdateSignature, RefusedSignatures) {
  const std::string good = shared_signer().sign(kPackage, release_comment("1.5.5", kPlatform));
  std::string tampered_comment = good;
  // 13 is the length of "version:1.5.5". The matching row offers 1.5.6, so the version agrees with
  // the altered comment and only the signature over that comment can give it away.
  tampered_comment.replace(tampered_comment.find("version:1.5.5"), 13, "version:1.5.6");
  std::string tampered_line = good;
  {
    // The 20th character of the second line falls in byte 14 of the decoded data, past the two
    // algorithm bytes and eight key id bytes. Those still match, so the signature value itself is
    // what fails.
    const auto at = tampered_line.find('\n') + 20;  // inside the signature's base64
    // Picks B when the character is already A, so the line really changes.
    tampered_line[at] = tampered_line[at] == 'A' ? 'B' : 'A';
  }
  std::string package = kPackage;
  package.back() = '\t';
  // Right key, right package and right comment: the older algorithm is the one reason to refuse
  // it.
  const std::string legacy = shared_signer().sign(kPackage, release_comment("1.5.5", kPlatform), true);

  struct Case {
    const char* name;
    UpdateOffer offer;
    std::string package;
    MinisignPublicKey key;
  };
  const auto key = shared_signer().public_key();
  // In the three-line row, the search starts before the final newline and finds the end of the
  // third line, so the cut drops just the last line.
  const std::vector<Case> cases = {
      {"tampered file", offer_with(good), package, key},
      {"one byte less", offer_with(good), kPackage.substr(1), key},
      {"tampered trusted comment", offer_with(tampered_comment, "1.5.6"), kPackage, key},
      {"tampered signature line", offer_with(tampered_line), kPackage, key},
      {"other key", offer_with(good), kPackage, other_signer().public_key()},
      {"legacy signature over the raw file", offer_with(legacy), kPackage, key},
      {"other offered version", offer_with(good, "1.5.6"), kPackage, key},
      {"empty", offer_with(""), kPackage, key},
      {"base64 with a line break", offer_with(base64(good).insert(40, "\n")), kPackage, key},
      {"base64 without padding", offer_with(base64(good + "x").substr(0, base64(good + "x").find('='))), kPackage,
       key},
      {"base64 of something else", offer_with(base64("not a signature")), kPackage, key},
      {"base64 of invalid UTF-8", offer_with(base64("\xff\xfe untrusted comment:")), kPackage, key},
      {"only three lines", offer_with(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), kPackage, key},
  };
  for (const auto& c : cases) {
    const auto result = verify(c.offer, c.package, c.key);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), UpdateFailure::Signature) << c.name;
  }
}

// Every comment here is properly signed, so the outcome depends on its tokens alone. Spaces or
// tabs separate them, order and extra tokens do not matter, and a token must match whole:
// "version:1.5.5-rc1" and "xversion:1.5.5" both contain the wanted text and are still refused.
TEST(UpdateSignature, TrustedCommentTokens) {
  struct Case {
    std::string comment;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"timestamp:1767225600 file:setup version:1.5.5 platform:linux-x86_64", true},
      {"platform:linux-x86_64\tversion:1.5.5", true},
      {"version:1.5.5  platform:linux-x86_64  extra", true},
      {"version:1.5.5-rc1 platform:linux-x86_64", false},
      {"version:1.5.5", false},
      {"platform:linux-x86_64", false},
      {"version: 1.5.5 platform: linux-x86_64", false},
      {"version:1.5.5 platform:windows-x86_64", false},
      {"xversion:1.5.5 platform:linux-x86_64", false},
      {"timestamp:1 file:f", false},
  };
  for (const auto& c : cases) {
    const std::string signature = shared_signer().sign(kPackage, c.comment);
    EXPECT_EQ(verify(offer_with(signature)).has_value(), c.accepted) << c.comment;
  }
}

TEST(MinisignFormat, KeyAndSignatureFiles) {
  const auto key = read_minisign_public_key_text(shared_signer().public_key_text());
  ASSERT_TRUE(key);
  // The untrusted comment names the key id in upper-case hexadecimal, little-endian.
  std::string id;
  // For example, bytes 34 12 00 give "001234", which the erase below shortens to "1234". The
  // std::min there keeps one digit if the id is all zeros.
  for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) id += fmt::format("{:02X}", *it);
  // minisign prints the id without leading zeros.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(shared_signer().public_key_text().find(id), std::string::npos) << id;

  const std::string signature = shared_signer().sign(kPackage, "version:1 platform:p");
  const auto parsed = parse_minisign_signature(signature);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->algorithm, MinisignAlgorithm::Prehashed);
  EXPECT_EQ(parsed->key_id, key->key_id);
  EXPECT_EQ(parsed->trusted_comment, "version:1 platform:p");
  // This level checks only the cryptography: the version and platform in this comment match no
  // offer, and it still passes.
  EXPECT_TRUE(verify_minisign(*key, *parsed, kPackage));
  // The parser accepts the legacy form and reports it, so refusing it for updates is a separate
  // decision.
  EXPECT_EQ(parse_minisign_signature(shared_signer().sign(kPackage, "c", true))->algorithm,
            MinisignAlgorithm::Legacy);

  // A further line with text is an error, while the blank lines tried after the loop are accepted.
  for (const std::string& broken : {
           std::string(""),
           signature.substr(signature.find('\n') + 1),                 // no untrusted comment
           std::string("untrusted comment:x") + signature.substr(signature.find('\n')),  // prefix without space
           signature + "extra line\n",
       }) {
    EXPECT_FALSE(parse_minisign_signature(broken)) << broken;
  }
  EXPECT_TRUE(parse_minisign_signature(signature + "\n\n"));
}

}  // namespace
}  // namespace quarn::app
