/*
 * Checks audience notices, contact details and listener information through what the functions
 * return: an empty optional for accepted input, otherwise the message of the first rule that
 * fails. Most tests walk a table, hand one row at a time to a single function and compare the
 * exact text. The rules build on each other: the text check also runs inside the notice, contact
 * and template checks, so its message turns up in their tests too. Rows with several faults at
 * once fix the order in which the rules are applied. The tests share constants only, so they can
 * run in any order.
 */
#include "quarn/event_config/notice_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_test_support.hpp"

namespace quarn::event_config {
namespace {

using testing::repeat;

// The expected messages are written out here, and string_view compares contents, not addresses. A
// changed wording therefore fails these tests even when the rule behind it stays the same.
constexpr std::string_view kNotice = "Hinweistexte benötigen 1 bis 200 Zeichen je Sprachfassung (DE, EN, RU, UK).";
constexpr std::string_view kDuration = "Anzeigedauer: 1 bis 1440 Minuten oder bis zur Rücknahme.";
constexpr std::string_view kPhone = "Bitte eine gültige Telefonnummer eingeben.";
constexpr std::string_view kEmail = "Bitte eine gültige E-Mail-Adresse eingeben.";
constexpr std::string_view kWebsite = "Bitte eine HTTPS-Webadresse ohne Zugangsdaten eingeben.";
constexpr std::string_view kEmpty = "Leere Kontaktangaben bitte entfernen.";
constexpr std::string_view kTemplates = "Maximal 20 Hinweisvorlagen je Veranstaltung.";
// Label length is measured in UTF-8 bytes: 100 ä make 200 bytes and pass, 101 ä make 202 bytes and
// fail. Notice text is measured in characters instead.
constexpr std::string_view kLabel = "Label must contain 1–200 characters without control characters";

using Result = std::optional<std::string_view>;

// The limit of 200 counts code points, not bytes: 200 emoji take 800 bytes and pass, while 201
// plain letters fail. Text made only of white space is refused like empty text. Line feed and tab
// may stand between letters, but a carriage return, NUL or C1 control may not. Translations must
// use exactly the keys de, en, ru or uk in lower case, and their texts follow the same rule as the
// main one.
TEST(CheckNoticeText, Versions) {
  struct Case {
    std::string name;
    LocalizedText text;
    Result expected;
  };
  // The NUL row passes an explicit length of 3, because a string built from the bare literal would
  // end before the zero byte and the row would test just "a".
  const std::vector<Case> cases = {
      {"plain", {"Willkommen", {}}, std::nullopt},
      {"200 ä", {repeat("ä", 200), {}}, std::nullopt},  // 400 bytes
      {"200 emoji", {repeat("😀", 200), {}}, std::nullopt},
      {"201 characters", {repeat("a", 201), {}}, kNotice},
      {"201 ä", {repeat("ä", 201), {}}, kNotice},
      {"empty", {"", {}}, kNotice},
      {"only line feeds", {"\n\n", {}}, kNotice},
      {"only ideographic spaces", {"\u3000", {}}, kNotice},  // U+3000 ideographic space
      {"line feed between words", {"Guten\nMorgen", {}}, std::nullopt},
      {"tab", {"a\tb", {}}, std::nullopt},
      {"carriage return", {"a\r\nb", {}}, kNotice},
      {"NUL", {std::string("a\0b", 3), {}}, kNotice},
      {"C1 control", {"a\u0090b", {}}, kNotice},  // U+0090 device control string
      {"cut sequence", {"a\xc3", {}}, kNotice},
      {"all four languages",
       {"Hallo", {{"de", "Hallo"}, {"en", "Hello"}, {"ru", "Привет"}, {"uk", "Привіт"}}}, std::nullopt},
      {"key fr", {"Hallo", {{"fr", "Bonjour"}}}, kNotice},
      {"key DE", {"Hallo", {{"DE", "Hallo"}}}, kNotice},
      {"key de-DE", {"Hallo", {{"de-DE", "Hallo"}}}, kNotice},
      {"bad translation text", {"Hallo", {{"en", " "}}}, kNotice},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_notice_text(c.text), c.expected) << c.name;
  }
}

// No duration means the notice stays until it is withdrawn, so nullopt passes while 0 is refused.
// The limits are tried on both sides: 1 and 1440 pass, 0 and 1441 fail. The call with empty text
// and duration 0 breaks both rules and must report the text.
TEST(ValidateAudienceNotice, TextThenDuration) {
  const LocalizedText good{"Gottesdienst beginnt", {}};
  EXPECT_EQ(validate_audience_notice(good, std::nullopt), std::nullopt);
  EXPECT_EQ(validate_audience_notice(good, 1), std::nullopt);
  EXPECT_EQ(validate_audience_notice(good, 1440), std::nullopt);
  EXPECT_EQ(validate_audience_notice(good, 0), Result(kDuration));
  EXPECT_EQ(validate_audience_notice(good, 1441), Result(kDuration));
  EXPECT_EQ(validate_audience_notice(good, 65535), Result(kDuration));
  EXPECT_EQ(validate_audience_notice(LocalizedText{"", {}}, 0), Result(kNotice));

  // The request record of the wire layer is accepted as it is.
  struct Request {
    // The duration comes first here, the reverse of the argument order above, so the one-argument
    // form has to pick the members by name and not by position. The type is local to this test, so
    // the function cannot know it beforehand.
    std::optional<std::uint16_t> duration_minutes;
    LocalizedText text;
  };
  EXPECT_EQ(validate_audience_notice(Request{1441, good}), Result(kDuration));
  EXPECT_EQ(validate_audience_notice(Request{std::nullopt, good}), std::nullopt);
}

// Two limits act together: 3 to 24 digits and at most 40 bytes in total. A plus sign may stand
// once, at the very front. Spaces, brackets, hyphens and dots may separate digits, but a space at
// either end is refused instead of trimmed. Full-width digits and the no-break space fail because
// only the ASCII forms count.
TEST(ValidateContactDetails, Phone) {
  struct Case {
    std::string phone;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"+49 (30) 123-45.67 89", true},  // 11 digits
      {"123", true},
      {repeat("1", 24), true},
      {"", false},
      {"12", false},
      {repeat("1", 25), false},
      {"+" + repeat("1", 24) + repeat("-", 16), false},  // 41 bytes
      {"49+30 1234", false},
      {"++4930123", false},
      {" 030123", false},
      {"030123 ", false},
      {"030 123 abc", false},
      {"030/123456", false},
      {"030\u00a0123456", false},  // U+00A0 no-break space
      {"０３０１２３", false},  // full-width digits
  };
  for (const Case& c : cases) {
    // Only the phone is set, so no other part can cause the result. The row with "" still holds a
    // value, which is why it expects the phone message and not the one for an empty contact.
    const ContactDetails contact{std::nullopt, c.phone, std::nullopt, std::nullopt};
    EXPECT_EQ(validate_contact_details(contact), c.passes ? Result() : Result(kPhone)) << c.phone;
  }
  // One plus, 24 digits and 15 hyphens give 1 + 24 + 15 = 40 bytes, which reaches both upper
  // limits at once. The table row with 16 hyphens has the same digits and fails on its 41 bytes
  // alone.
  const std::string forty = "+" + repeat("1", 24) + repeat("-", 15);
  ASSERT_EQ(forty.size(), 40U);
  EXPECT_EQ(validate_contact_details({std::nullopt, forty, std::nullopt, std::nullopt}), std::nullopt);
}

TEST(ValidateContactDetails, Email) {
  struct Case {
    std::string email;
    bool passes;
  };
  // The part before the @ holds 1 to 64 bytes, with no dot at its ends and no two dots in a row.
  // The domain needs at least one dot, and its labels have 1 to 63 letters, digits or inner
  // hyphens. Both sides are ASCII only. The longest passing address is 64 + 1 + 63 + 1 + 63 + 1 +
  // 61 = 254 bytes.
  const std::vector<Case> cases = {
      {"gemeinde+info.team@example.org", true},
      {"a@b.c", true},
      {"!#$%&'*+-/=?^_`{|}~.x@example.org", true},
      {repeat("a", 64) + "@example.org", true},
      {repeat("a", 65) + "@example.org", false},
      {"example.org", false},
      {"@example.org", false},
      {".info@example.org", false},
      {"info.@example.org", false},
      {"in..fo@example.org", false},
      {"in fo@example.org", false},
      {"inf\"o@example.org", false},
      {"müller@example.org", false},
      {"info@localhost", false},
      {"info@-example.org", false},
      {"info@example-.org", false},
      {"info@" + repeat("a", 63) + ".org", true},
      {"info@" + repeat("a", 64) + ".org", false},
      {"info@example.org.", false},
      {"info@.example.org", false},
      {"info@example..org", false},
      {"info@exa@mple.org", false},
      {"info@exa_mple.org", false},
      {"info@bücher.de", false},
      // 254 bytes in total pass, 255 fail.
      {repeat("a", 64) + "@" + repeat("b", 63) + "." + repeat("c", 63) + "." + repeat("d", 61), true},
      {repeat("a", 64) + "@" + repeat("b", 63) + "." + repeat("c", 63) + "." + repeat("d", 62), false},
  };
  for (const Case& c : cases) {
    const ContactDetails contact{std::nullopt, std::nullopt, c.email, std::nullopt};
    EXPECT_EQ(validate_contact_details(contact), c.passes ? Result() : Result(kEmail)) << c.email;
  }
}

TEST(ValidateContactDetails, Website) {
  struct Case {
    std::string website;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"https://gemeinde.example", true},
      {"https://gemeinde.example:8443/kontakt?tab=hilfe#telefon", true},
      {"HTTPS://Gemeinde.Example/", true},
      {"https://bücher.example/", true},
      {"http://gemeinde.example", false},
      {"ftp://gemeinde.example", false},
      {"https://user@gemeinde.example", false},
      {"https://user:pw@gemeinde.example", false},
      {"https://:pw@gemeinde.example", false},
      {" https://gemeinde.example", false},
      {"https://gemeinde.example ", false},
      {"https://gemeinde.example/\u00a0", false},
      {"https://gemeinde.example/a\tb", false},
      {"https://gemeinde.example/\u0085", false},
      {"https:///", false},
      {"https://", false},
      {"gemeinde.example", false},
      {"", false},
      {"https://gemeinde.example/" + repeat("a", 2048 - 25), true},
      {"https://gemeinde.example/" + repeat("a", 2048 - 24), false},
      {"https://gemeinde.example/\xff", false},
  };
  for (const Case& c : cases) {
    const ContactDetails contact{std::nullopt, std::nullopt, std::nullopt, c.website};
    EXPECT_EQ(validate_contact_details(contact), c.passes ? Result() : Result(kWebsite)) << c.website;
  }
}

TEST(ValidateContactDetails, PartsInOrderAndEmptyContact) {
  const LocalizedText help{"Bei Tonproblemen bitte anrufen", {}};
  const LocalizedText bad_text{"", {}};
  struct Case {
    std::string name;
    ContactDetails contact;
    Result expected;
  };
  // The rows from "text before phone" to "all valid" repair one part at a time, so the reported
  // message moves from text to phone, e-mail and website and then disappears. A contact with none
  // of the four parts is an error of its own.
  const std::vector<Case> cases = {
      {"nothing", {}, kEmpty},
      {"only website", {std::nullopt, std::nullopt, std::nullopt, "https://a.example"}, std::nullopt},
      {"only text", {help, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"only email", {std::nullopt, std::nullopt, "a@b.de", std::nullopt}, std::nullopt},
      {"text before phone", {bad_text, "x", "x", "x"}, kNotice},
      {"phone before email", {help, "x", "x", "x"}, kPhone},
      {"email before website", {help, "030 1234", "x", "x"}, kEmail},
      {"website last", {help, "030 1234", "a@b.de", "x"}, kWebsite},
      {"all valid", {help, "030 1234", "a@b.de", "https://a.example"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_contact_details(c.contact), c.expected) << c.name;
  }
}

TEST(ValidateListenerInformation, TemplatesThenContact) {
  const NoticeTemplate good{"Beginn", {"Der Gottesdienst beginnt gleich.", {}}};
  struct Case {
    std::string name;
    std::vector<NoticeTemplate> templates;
    std::optional<ContactDetails> contact;
    Result expected;
  };
  std::vector<NoticeTemplate> twenty(20, good);
  std::vector<NoticeTemplate> twenty_one(21, good);
  // This list breaks two rules, the count and the first label. The count must be reported, so the
  // size is checked before any template is looked at.
  twenty_one[0].label = "";
  // Templates are checked one after the other, label before text, and the contact follows last. In
  // "earlier template first" the bad text of the first template therefore wins over the empty
  // label of the second. An absent contact passes, but a present one without content is refused.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"20 templates", twenty, std::nullopt, std::nullopt},
      {"21 templates before first label", twenty_one, std::nullopt, kTemplates},
      {"label 101 ä", {{repeat("ä", 101), good.text}}, std::nullopt, kLabel},
      {"label 100 ä and text 200 ä", {{repeat("ä", 100), {repeat("ä", 200), {}}}}, std::nullopt, std::nullopt},
      {"label tab", {{"a\tb", good.text}}, std::nullopt, kLabel},
      {"label before text", {{"", {"", {}}}}, std::nullopt, kLabel},
      {"bad text", {{"Beginn", {"a\rb", {}}}}, std::nullopt, kNotice},
      {"earlier template first", {{"Beginn", {"", {}}}, {"", good.text}}, std::nullopt, kNotice},
      {"templates before contact", {{"", good.text}}, ContactDetails{}, kLabel},
      {"contact checked", {good}, ContactDetails{}, kEmpty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_listener_information(c.templates, c.contact), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quarn::event_config
