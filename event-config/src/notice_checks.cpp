/*
 * Checks the texts and contact details shown to listeners. The public functions return an empty
 * CheckResult on success and otherwise the message of the first rule broken, so the order of the
 * tests decides what is reported. They build on one another: template lists and contacts both rely
 * on check_notice_text for their wording. The bool helpers return true for acceptable input, the
 * reverse of the bool checks for media inputs.
 */
#include "quarn/event_config/notice_checks.hpp"

#include <cstddef>
#include <string_view>

#include "check_messages.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/url.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::event_config {
namespace {

constexpr std::size_t kMaxNoticeCharacters = 200;
constexpr std::uint16_t kMaxNoticeMinutes = 1440;
constexpr std::size_t kMaxTemplates = 20;
constexpr std::size_t kMaxPhoneBytes = 40;
constexpr std::size_t kMinPhoneDigits = 3;
constexpr std::size_t kMaxPhoneDigits = 24;
constexpr std::size_t kMaxLocalPartBytes = 64;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxDomainLabelBytes = 63;
constexpr std::size_t kMaxWebsiteBytes = 2048;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The limit counts characters (scalar values), so 200 "ä" pass; text that is not
// well-formed UTF-8 fails rather than being counted by its bytes.
bool check_notice_text_version(std::string_view text) {
  // Blank text is refused, yet the untrimmed text is what gets counted below, so surrounding white
  // space uses up the limit.
  if (core::unicode::trim_white_space(text).empty()) return false;
  std::size_t characters = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = core::utf8::decode(text, pos);
    if (!c) return false;
    // Tabs and line feeds are the two control characters let through; a carriage return is
    // refused, so text with CRLF line ends fails.
    if (is_control_character(*c) && *c != U'\t' && *c != U'\n') return false;
    // Counts first and compares after, so the 200th character passes and the 201st ends the loop.
    if (++characters > kMaxNoticeCharacters) return false;
  }
  return true;
}

// The match is exact and case-sensitive: "DE" or "de-DE" is not accepted.
bool is_notice_language(std::string_view key) { return key == "de" || key == "en" || key == "ru" || key == "uk"; }

// Limits the bytes and the digits separately. "+49 (30) 123-45" has 9 digits and passes, while
// "12" has too few.
bool is_valid_phone(std::string_view phone) {
  if (phone.empty() || phone.size() > kMaxPhoneBytes) return false;
  // Equal sizes mean that trimming removed nothing, so a number with leading or trailing white
  // space is refused instead of corrected.
  if (core::unicode::trim_white_space(phone).size() != phone.size()) return false;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < phone.size(); ++i) {
    const char c = phone[i];
    if (is_digit(c)) {
      ++digits;
    } else if (c == '+' && i == 0) {
      // A plus sign counts only as the first character; further on it reaches the branch below and
      // is refused.
      continue;
    } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') {
      return false;
    }
  }
  return digits >= kMinPhoneDigits && digits <= kMaxPhoneDigits;
}

bool is_local_part_character(char c) {
  // The dot is in this list, but its position is not judged here; the caller rules out leading,
  // trailing and doubled dots.
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~.";
  return is_alnum(c) || kSpecials.find(c) != std::string_view::npos;
}

// Every label, also an empty first or last one, is 1 to 63 bytes of letters, digits and
// "-" and neither begins nor ends with "-".
bool check_domain_labels(std::string_view domain) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxDomainLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_valid_email(std::string_view email) {
  // Splits at the first "@". A second one would land in the domain, where the label check refuses
  // it.
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at);
  const std::string_view domain = email.substr(at + 1);
  if (local.empty() || local.size() > kMaxLocalPartBytes) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local) {
    if (!is_local_part_character(c)) return false;
  }
  // Requires at least two labels, so a bare host name such as localhost is refused.
  if (domain.find('.') == std::string_view::npos) return false;
  if (email.size() > kMaxEmailBytes) return false;
  return check_domain_labels(domain);
}

// Surrounding white space and control characters are tested on the raw text, before the URL parser
// has a chance to drop them.
bool is_valid_website(std::string_view website) {
  if (website.size() > kMaxWebsiteBytes) return false;
  if (core::unicode::trim_white_space(website).size() != website.size()) return false;
  std::size_t pos = 0;
  while (pos < website.size()) {
    const auto c = core::utf8::decode(website, pos);
    if (!c || is_control_character(*c)) return false;
  }
  const auto url = core::Url::parse(website);
  // The scheme must be https; a plain http address is refused, as is text without a scheme.
  if (!url || url->scheme() != "https") return false;
  if (url->host_kind() == core::HostKind::None || !url->username().empty() || url->has_password()) return false;
  return true;
}

}  // namespace

// The primary text is required, while the translations may be empty. A translation that is present
// must have a known language key and meet the same text rules, so a blank one fails the whole
// text.
CheckResult check_notice_text(const LocalizedText& text) {
  if (!check_notice_text_version(text.primary)) return messages::kNoticeText;
  for (const auto& [language, version] : text.translations) {
    if (!is_notice_language(language) || !check_notice_text_version(version)) return messages::kNoticeText;
  }
  return std::nullopt;
}

// A missing duration is accepted and a given one must lie between 1 and 1440, so 0 does not work
// as a way to say "no limit".
CheckResult validate_audience_notice(const LocalizedText& text, std::optional<std::uint16_t> duration_minutes) {
  if (auto failed = check_notice_text(text)) return failed;
  if (duration_minutes && (*duration_minutes < 1 || *duration_minutes > kMaxNoticeMinutes)) {
    return messages::kNoticeDuration;
  }
  return std::nullopt;
}

CheckResult validate_contact_details(const ContactDetails& contact) {
  if (contact.text) {
    if (auto failed = check_notice_text(*contact.text)) return failed;
  }
  if (contact.phone && !is_valid_phone(*contact.phone)) return messages::kPhone;
  if (contact.email && !is_valid_email(*contact.email)) return messages::kEmail;
  // Only reached when the fields present so far are valid. Without a website, at least one other
  // field has to be there; with one, the contact cannot be empty and only the website is left to
  // check.
  if (!contact.website) {
    if (!contact.text && !contact.phone && !contact.email) return messages::kEmptyContact;
    return std::nullopt;
  }
  if (!is_valid_website(*contact.website)) return messages::kWebsite;
  return std::nullopt;
}

// An empty template list together with no contact is valid. Templates are checked before the
// contact, so a faulty template hides a faulty contact until it is corrected.
CheckResult validate_listener_information(const std::vector<NoticeTemplate>& templates,
                                          const std::optional<ContactDetails>& contact) {
  if (templates.size() > kMaxTemplates) return messages::kTooManyTemplates;
  for (const NoticeTemplate& notice : templates) {
    if (auto failed = check_label(notice.label)) return failed;
    if (check_notice_text(notice.text)) return messages::kNoticeText;
  }
  if (contact) return validate_contact_details(*contact);
  return std::nullopt;
}

}  // namespace quarn::event_config
