/*
 * Checks the text steps between an update description from the server and an offer to the user,
 * without any network. Version, notes and address each have rules of their own;
 * select_update_offer applies them to a whole feed and ends in one of three ways: an offer, no
 * offer or an UpdateFailure. The last test covers the configuration, which needs an accepted
 * address and a readable public key. The tests share no state but the signer that supplies that
 * key.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/app/updater/update_description.hpp"
#include "quarn/core/utf8.hpp"
#include "updater_fixtures.hpp"

namespace quarn::app {
namespace {

using protocol::Asset;
using protocol::Feed;

constexpr std::string_view kWindowsPlatform = "windows-x86_64";

TEST(UpdateVersion, ParsesThreeUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<UpdateVersion> expected;
  };
  // White space around the whole text is dropped, but not inside it. Leading zeros and a plus sign
  // before digits are allowed. 18446744073709551615 is the largest 64-bit number and still fits;
  // one more overflows and gives no version instead of wrapping to 0.
  const std::vector<Case> cases = {
      {"1.5.4", UpdateVersion{1, 5, 4}},
      {"  1.5.10\n", UpdateVersion{1, 5, 10}},
      {"01.5.4", UpdateVersion{1, 5, 4}},
      {"+1.+5.+4", UpdateVersion{1, 5, 4}},
      {"18446744073709551615.0.0", UpdateVersion{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.5.4-beta", std::nullopt},
      {"1.5", std::nullopt},
      {"1.5.4.1", std::nullopt},
      {"v1.5.5", std::nullopt},
      {"1.-5.4", std::nullopt},
      {"1. 5.4", std::nullopt},
      {"1..4", std::nullopt},
      {"1.5.", std::nullopt},
      {"+.5.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_update_version(c.text), c.expected) << c.text;
  // Compared as numbers: 10 is above 4, while as text "1.5.10" would sort before "1.5.4".
  EXPECT_GT(parse_update_version("1.5.10"), parse_update_version("1.5.4"));
  EXPECT_GT(parse_update_version("2.0.0"), parse_update_version("1.99.99"));
}

TEST(UpdateReleaseNotes, DropsControlCharactersAndCutsAt2000) {
  // The bytes c2 85 are one character, the control U+0085 in UTF-8, so the filter works on
  // characters and not on bytes. Of the control characters here just the line feed stays.
  EXPECT_EQ(clean_release_notes("  Zeile 1\r\n\tZeile 2\x7f\xc2\x85 ende\x01  "), "Zeile 1\nZeile 2 ende");
  EXPECT_EQ(clean_release_notes("\n\nNeu: Ü\n"), "Neu: Ü");

  std::string long_notes;
  // Each 100th character is a line feed, so the 2,000th, at i = 1999, is one. The letter ä takes
  // two bytes, which shows that the limit counts characters: 2,000 bytes would end after about
  // half of them.
  for (int i = 0; i < 5000; ++i) long_notes += (i % 100 == 99) ? "\n" : "ä";
  const std::string cleaned = clean_release_notes(long_notes);
  // The 2,000th kept character is a line feed, which trimming then removes.
  EXPECT_EQ(core::utf8::count_scalars(cleaned), 1999u);
  EXPECT_TRUE(cleaned.ends_with("ä"));
  // Control characters do not count towards the 2,000.
  std::string with_controls;
  // The 2,500 carriage returns alone exceed the limit, so counting them would leave nothing of the
  // x's.
  for (int i = 0; i < 2500; ++i) with_controls += "\r";
  with_controls += std::string(2100, 'x');
  EXPECT_EQ(clean_release_notes(with_controls), std::string(2000, 'x'));
  // The cut comes before trimming: trailing white space inside the kept part goes.
  EXPECT_EQ(clean_release_notes(std::string(1999, 'x') + "  yyy"), std::string(1999, 'x'));
}

TEST(UpdateAddress, AcceptsOnlyHttpsWithHostAndNoCredentials) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The scheme is matched without regard to case, and a user name or a password alone is enough
  // for refusal.
  const std::vector<Case> cases = {
      {"https://updates.example/quarn/latest.json", true},
      {"https://127.0.0.1:8443/quarn/latest.json", true},
      {"HTTPS://Updates.Example/x", true},
      {"http://updates.example/quarn/latest.json", false},
      {"https://user@updates.example/x", false},
      {"https://:pw@updates.example/x", false},
      {"https://user:pw@updates.example/x", false},
      {"ftp://updates.example/x", false},
      {"/quarn/latest.json", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_update_address(c.text).has_value(), c.accepted) << c.text;
}

// Takes the platforms before the notes, unlike Feed itself, so that the notes can be left out.
Feed feed_with(std::string version, std::map<std::string, Asset> platforms, std::string notes = "") {
  return Feed{std::move(version), std::move(notes), std::move(platforms)};
}

TEST(UpdateOfferSelection, EdgeCases) {
  const Asset asset{" https://updates.example/Setup.exe ", "  sig\n"};
  struct Case {
    const char* name;
    Feed feed;
    std::expected<bool, UpdateFailure> offered;  // true: an offer, false: none
  };
  // The rows show the order of the checks. A malformed version fails even without platforms; then
  // a version that is not newer or a platform that is not listed means no offer; the installer
  // address counts last, so an older feed with an http address is no offer and not a failure.
  const std::vector<Case> cases = {
      {"same version", feed_with("1.5.4", {{std::string(kWindowsPlatform), asset}}), false},
      {"older", feed_with("1.5.3", {{std::string(kWindowsPlatform), asset}}), false},
      {"newer patch", feed_with("1.5.5", {{std::string(kWindowsPlatform), asset}}), true},
      {"newer minor with lower patch", feed_with("1.6.0", {{std::string(kWindowsPlatform), asset}}), true},
      {"two parts", feed_with("1.6", {{std::string(kWindowsPlatform), asset}}), std::unexpected(UpdateFailure::Feed)},
      {"suffix", feed_with("1.5.5-rc1", {{std::string(kWindowsPlatform), asset}}), std::unexpected(UpdateFailure::Feed)},
      {"bad version without platforms", feed_with("x", {}), std::unexpected(UpdateFailure::Feed)},
      {"no platforms", feed_with("1.5.5", {}), false},
      {"other platform only", feed_with("1.5.5", {{"linux-aarch64", asset}}), false},
      {"platform key differs in case", feed_with("1.5.5", {{"Windows-x86_64", asset}}), false},
      {"http installer", feed_with("1.5.5", {{std::string(kWindowsPlatform), {"http://updates.example/S.exe", "s"}}}),
       std::unexpected(UpdateFailure::Feed)},
      {"installer with user name",
       feed_with("1.5.5", {{std::string(kWindowsPlatform), {"https://me@updates.example/S.exe", "s"}}}),
       std::unexpected(UpdateFailure::Feed)},
      {"older with bad installer address", feed_with("1.5.3", {{std::string(kWindowsPlatform), {"http://x/", "s"}}}), false},
  };
  for (const auto& c : cases) {
    const auto result = select_update_offer(c.feed, "1.5.4", kWindowsPlatform);
    if (!c.offered) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.offered.error()) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->has_value(), *c.offered) << c.name;
    }
  }
}

TEST(UpdateOfferSelection, OfferCarriesTrimmedAndCleanedValues) {
  // Blanks around version, address and signature go, while the blank inside the address becomes
  // %20. The tab is a control character and is dropped without a replacement, so the notes become
  // "ab".
  const auto result = select_update_offer(
      feed_with(" 1.5.5 ", {{std::string(kWindowsPlatform), {" https://updates.example/a b.exe ", "  sig\n"}}}, "a\tb\r\n"),
      "1.5.4", kWindowsPlatform);
  ASSERT_TRUE(result && result->has_value());
  const UpdateOffer& offer = **result;
  EXPECT_EQ(offer.version, "1.5.5");
  EXPECT_EQ(offer.notes, "ab");
  EXPECT_EQ(offer.url, "https://updates.example/a%20b.exe");
  EXPECT_EQ(offer.signature, "sig");
  // An own version that does not parse never offers anything.
  const auto unparsed_own =
      select_update_offer(feed_with("9.9.9", {{std::string(kWindowsPlatform), {"https://u.example/", "s"}}}), "dev", kWindowsPlatform);
  ASSERT_TRUE(unparsed_own);
  EXPECT_FALSE(unparsed_own->has_value());
}

TEST(UpdateConfigBuild, NeedsAnAcceptedAddressAndAKey) {
  const auto& key = testing::shared_signer().public_key_text();
  // The key text has a comment line and a base64 line; this keeps the second.
  std::string key_line = key.substr(key.find('\n') + 1);
  key_line.pop_back();  // its line feed
  ASSERT_TRUE(make_update_config(" https://updates.example/quarn/latest.json\n", key));
  auto config = make_update_config("https://updates.example/quarn/latest.json", key);
  EXPECT_EQ(config->verification_key, testing::shared_signer().public_key());
  EXPECT_EQ(config->description_address.href(), "https://updates.example/quarn/latest.json");
  // The base64 line alone, and the text with CRLF line ends, give the same key.
  std::string crlf = key;
  // Works from front to back: "c\nk\n" becomes "c\r\nk\n" and then "c\r\nk\r\n", because the
  // second insert takes the new size and lands before the last line feed.
  crlf.insert(crlf.find('\n'), "\r");
  crlf.insert(crlf.size() - 1, "\r");
  for (const std::string& text : {key_line, crlf, key_line + "\n", " " + key_line + " \r\n"}) {
    auto other = make_update_config("https://updates.example/quarn/latest.json", text);
    ASSERT_TRUE(other) << text;
    EXPECT_EQ(other->verification_key, config->verification_key);
  }
  EXPECT_FALSE(make_update_config("", key));
  EXPECT_FALSE(make_update_config("http://updates.example/quarn/latest.json", key));
  EXPECT_FALSE(make_update_config("https://updates.example/quarn/latest.json", ""));
  // Without its first character the base64 line no longer decodes to a key.
  EXPECT_FALSE(make_update_config("https://updates.example/quarn/latest.json", key_line.substr(1)));
  // The key text is read from its last line only: a broken or empty last line is no key.
  EXPECT_FALSE(make_update_config("https://updates.example/quarn/latest.json", key + "trailing"));
  EXPECT_FALSE(make_update_config("https://updates.example/quarn/latest.json", key + "\n"));
}

}  // namespace
}  // namespace quarn::app
