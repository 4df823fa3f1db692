/*
 * Converts the texts, notice templates and contact details meant for listeners between C++ values
 * and JSON, using the json templates for each type. Reading settles the shape only; lengths,
 * languages and contact formats are judged by the notice checks, which callers run on the parsed
 * value.
 */
#include "quarn/event_config/listener_information.hpp"

namespace quarn::event_config {

std::expected<LocalizedText, json::ReadError> read_localized_text(std::string_view text) {
  return json::read<LocalizedText>(text);
}
// An absent text succeeds with an empty optional, while malformed input yields the error side of
// the expected.
std::expected<std::optional<LocalizedText>, json::ReadError> read_optional_localized_text(std::string_view text) {
  return json::read<std::optional<LocalizedText>>(text);
}
void write_localized_text(std::string& out, const LocalizedText& value) { out += json::write_text(value); }
json::Value localized_text_to_value(const LocalizedText& value) { return json::to_value(value); }

std::expected<NoticeTemplate, json::ReadError> read_notice_template(std::string_view text) {
  return json::read<NoticeTemplate>(text);
}
void write_notice_template(std::string& out, const NoticeTemplate& value) { out += json::write_text(value); }
json::Value notice_template_to_value(const NoticeTemplate& value) { return json::to_value(value); }

std::expected<ContactDetails, json::ReadError> read_contact_details(std::string_view text) {
  return json::read<ContactDetails>(text);
}
// Test the expected first and the optional second; only then is there a ContactDetails to use.
std::expected<std::optional<ContactDetails>, json::ReadError> read_optional_contact_details(std::string_view text) {
  return json::read<std::optional<ContactDetails>>(text);
}
void write_contact_details(std::string& out, const ContactDetails& value) { out += json::write_text(value); }
json::Value contact_details_to_value(const ContactDetails& value) { return json::to_value(value); }

}  // namespace quarn::event_config
