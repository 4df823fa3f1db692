#pragma once

// The bodies of the event editor's "Allgemein" and "Zugang" pages over the draft: name
// and next appointment (side by side from 540 points of width, else stacked), the
// listener archive switches, the translation pre-roll, and the participant access
// code. They write into the draft; saving is the editor frame's business.

#include <cstdint>

#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/core/time_zone.hpp"

namespace quarn::app::administration {

inline constexpr float kNameColumnsMinWidth = 540.0F;
// Whether name and appointment stand side by side at this available width (points).
constexpr bool name_columns_side_by_side(float available) { return available >= kNameColumnsMinWidth; }

// The date and time fields; the schedule text is recomputed when either changed.
// True when one changed.
bool schedule_fields(EventEditorDraft& draft, const core::TimeZone& zone);
// The "preroll" select; true when a different value was chosen.
bool preroll_select(std::uint8_t& seconds);
void event_general_page(EventEditorDraft& draft, const core::TimeZone& zone);
void event_access_code_section(EventEditorDraft& draft);

}  // namespace quarn::app::administration

#include <string_view>

#include "quarn/core/secret_string.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::app::administration {

// The SRT passphrase of the network-input start dialog: masked unless revealed, at
// most 128 characters, drawn faded and closed to input when not editable. The start
// dialog checks the 10 to 79 visible ASCII characters itself.
inline constexpr std::size_t kSrtPassphraseLimit = 128;
ui::Response srt_passphrase_field(bool editable, core::SecretString& passphrase, bool reveal, std::string_view label);

}  // namespace quarn::app::administration
