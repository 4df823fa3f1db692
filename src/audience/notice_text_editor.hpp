#pragma once

// The editor of a notice's text: the primary text and, behind "Weitere Textfassungen",
// one text per further language version ("de", "en", "ru", "uk"). A version switched
// off keeps its text in the editor state, so switching it on again brings it back.

#include <string_view>

#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/event_config/listener_information.hpp"

namespace quarn::app {

// Switches one language version on (its kept text, else empty) or off (kept).
void switch_notice_version(NoticeTextVersions& versions, event_config::LocalizedText& text, std::string_view tag,
                           bool on);

void notice_text_editor(NoticeTextVersions& versions, event_config::LocalizedText& text, std::string_view label);

}  // namespace quarn::app
