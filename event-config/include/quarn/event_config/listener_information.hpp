#pragma once

// What listeners are shown besides the sound: prepared notices and the contact
// details, both built on a text with further versions by language.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/json/json.hpp"

namespace quarn::event_config {

namespace json = core::json;

struct LocalizedText {
  std::string primary;
  // Further versions keyed by language tag, kept and written in byte order of the keys.
  std::map<std::string, std::string> translations;
  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};
constexpr auto json_schema(json::Tag<LocalizedText>) {
  return json::record<LocalizedText>("LocalizedText", json::Unknown::Refuse,
                                     json::req("primary", &LocalizedText::primary),
                                     json::def("translations", &LocalizedText::translations));
}

struct NoticeTemplate {
  std::string label;   // "Bezeichnung der Hinweisvorlage"
  LocalizedText text;  // "Text der Hinweisvorlage"
  friend bool operator==(const NoticeTemplate&, const NoticeTemplate&) = default;
};
constexpr auto json_schema(json::Tag<NoticeTemplate>) {
  return json::record<NoticeTemplate>("NoticeTemplate", json::Unknown::Refuse,
                                      json::req("label", &NoticeTemplate::label),
                                      json::req("text", &NoticeTemplate::text));
}

// "Kontakt & Hilfe". Every part is written, as null when none.
struct ContactDetails {
  std::optional<LocalizedText> text;  // help text, such as a contact person
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> website;
  friend bool operator==(const ContactDetails&, const ContactDetails&) = default;
};
constexpr auto json_schema(json::Tag<ContactDetails>) {
  return json::record<ContactDetails>(
      "ContactDetails", json::Unknown::Refuse, json::opt("text", &ContactDetails::text),
      json::opt("phone", &ContactDetails::phone), json::opt("email", &ContactDetails::email),
      json::opt("website", &ContactDetails::website));
}

std::expected<LocalizedText, json::ReadError> read_localized_text(std::string_view text);
std::expected<std::optional<LocalizedText>, json::ReadError> read_optional_localized_text(std::string_view text);
void write_localized_text(std::string& out, const LocalizedText& value);
json::Value localized_text_to_value(const LocalizedText& value);

std::expected<NoticeTemplate, json::ReadError> read_notice_template(std::string_view text);
void write_notice_template(std::string& out, const NoticeTemplate& value);
json::Value notice_template_to_value(const NoticeTemplate& value);

std::expected<ContactDetails, json::ReadError> read_contact_details(std::string_view text);
std::expected<std::optional<ContactDetails>, json::ReadError> read_optional_contact_details(std::string_view text);
void write_contact_details(std::string& out, const ContactDetails& value);
json::Value contact_details_to_value(const ContactDetails& value);

}  // namespace quarn::event_config
