#pragma once

// The listener information of an event draft: the contact block listeners can read
// and the notice templates kept for later notices. Every edit lands in the draft at
// once; only removing a template waits for a confirmation. The host owns the draft and
// the editor state and calls these once per frame.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/event_config/event_config.hpp"
#include "quarn/event_config/listener_information.hpp"

namespace quarn::ui {

inline constexpr std::size_t kMaxNoticeTemplates = 20;
inline constexpr std::size_t kNoticeLabelLimit = 200;
inline constexpr std::size_t kNoticeTextLimit = 200;
inline constexpr std::string_view kNewTemplateLabel = "Neue Vorlage";

// The language versions a text editor offers, in this order.
struct TextLanguage {
  std::string_view tag;
  std::string_view name;
};
inline constexpr TextLanguage kTextLanguages[] = {
    {"de", "Deutsch"}, {"en", "Englisch"}, {"ru", "Russisch"}, {"uk", "Ukrainisch"}};

// The versions switched off, kept so that switching one on again brings its text back.
struct LocalizedTextEditor {
  std::map<std::string, std::string> hidden;
};

struct PendingTemplateRemoval {
  std::size_t index = 0;
  event_config::NoticeTemplate copy;  // the template as it was when removal was asked
};

struct InformationEditor {
  std::size_t selected = 0;
  std::uint64_t revision = 0;  // part of the fields' id scopes: a reset starts them afresh
  std::optional<PendingTemplateRemoval> pending_removal;
  std::optional<event_config::ContactDetails> contact_stash;
  std::optional<event_config::LocalizedText> help_text_stash;
  LocalizedTextEditor contact_versions;
  std::map<std::size_t, LocalizedTextEditor> template_versions;
  std::uint8_t tab = 0;
};

// --- rules without drawing ------------------------------------------------------------
// Switches one language version on (its hidden text or an empty one) or off (its text
// hidden). Nothing when it already is so.
void set_text_version(LocalizedTextEditor& versions, event_config::LocalizedText& text, std::string_view tag, bool on);
// "Kontaktangaben anzeigen": off stashes the contact details, on brings them back (or
// an empty block).
void set_contact_shown(InformationEditor& editor, std::optional<event_config::ContactDetails>& contact, bool on);
// "Hilfetext ergänzen", the same for the help text.
void set_help_text_shown(InformationEditor& editor, event_config::ContactDetails& contact, bool on);
// Appends "Neue Vorlage" and selects it; false at 20 templates.
bool add_notice_template(InformationEditor& editor, event_config::EventConfig& config);
// The removal asked for still names the template as it was.
bool removal_still_valid(const PendingTemplateRemoval& removal, const event_config::EventConfig& config);
// Removes the template, moves the later ones' hidden versions up and renews the scopes.
void remove_notice_template(InformationEditor& editor, event_config::EventConfig& config, std::size_t index);
// The first problem of the templates and the contact details, as the screens show it.
std::optional<std::string> notice_template_problem(const event_config::EventConfig& config);
// After loading an event or starting a draft.
void reset_information_editor(InformationEditor& editor, const event_config::EventConfig& config);
// An optional contact part as edited: empty text is no value, anything else as typed.
void write_back_optional(std::optional<std::string>& value, const std::string& typed);

// --- drawing ------------------------------------------------------------------------------
void localized_text_editor(LocalizedTextEditor& versions, event_config::LocalizedText& text, std::string_view label);
void notice_template_picker(std::string_view title, event_config::EventConfig& config, InformationEditor& editor);
void contact_details_editor(std::string_view title, event_config::EventConfig& config, InformationEditor& editor);
// The removal question while one is pending; allow_confirm enables "Entfernen".
void confirm_remove_information_template(InformationEditor& editor, event_config::EventConfig& config,
                                         bool allow_confirm);

// Section caption shared by these editors: 8 points, the caption in 12 points muted, 6 points.
void editor_section_caption(std::string_view title);
// The buttons of these editors: 14 points, at least 36 high, no frame.
bool frameless_button(std::string_view label, bool enabled);

}  // namespace quarn::ui

namespace quarn::ui {

// One entry of a pick list: a selectable line whose text is drawn as text (never an
// id). True when it was clicked.
bool choice_entry(std::string_view text, bool selected, int index, bool closes = true);
// The hover text of the last item, also while it is disabled.
void disabled_hover_text(std::string_view text);

}  // namespace quarn::ui
