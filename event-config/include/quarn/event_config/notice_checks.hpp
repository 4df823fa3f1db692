#pragma once

// Checks on what listeners are shown: notice texts, published notices, contact details
// and the listener information of an event. They answer in German, one fixed sentence
// per kind of problem, which the screens show as it stands. Text that is not
// well-formed UTF-8 fails the text rules.

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/event_config/listener_information.hpp"
#include "quarn/event_config/text_rules.hpp"

namespace quarn::event_config {

// `primary` and every translation (keys "de", "en", "ru", "uk" only) hold 1 to 200
// characters, are not empty when trimmed and contain no control character but tab and
// line feed.
CheckResult check_notice_text(const LocalizedText& text);

// A notice about to be published: its text, and a display time of 1 to 1440 minutes
// when one is given (none means until it is withdrawn).
CheckResult validate_audience_notice(const LocalizedText& text, std::optional<std::uint16_t> duration_minutes);

// The same for the request record that publishes a notice (it lives with the wire
// records, above this library): anything with a `text` and a `duration_minutes`.
template <class Request>
  requires requires(const Request& request) {
    { request.text } -> std::convertible_to<const LocalizedText&>;
    { request.duration_minutes } -> std::convertible_to<std::optional<std::uint16_t>>;
  }
CheckResult validate_audience_notice(const Request& request) {
  return validate_audience_notice(request.text, request.duration_minutes);
}

// Help text, phone, e-mail and website in this order; contact details with nothing
// set fail too.
CheckResult validate_contact_details(const ContactDetails& contact);

// At most 20 templates, each with a valid label and text, then the contact details
// when present.
CheckResult validate_listener_information(const std::vector<NoticeTemplate>& templates,
                                          const std::optional<ContactDetails>& contact);

}  // namespace quarn::event_config
