/*
 * Edits the notice templates and the listener contact details of an event draft in ImGui: the draw
 * functions write changes directly into the EventConfig. InformationEditor keeps what the draft
 * itself has no place for, such as the selected template, switched-off texts and a removal
 * awaiting an answer. Removing a template takes two steps: notice_template_picker records the
 * request, then confirm_remove_information_template asks and erases. reset_information_editor
 * drops the leftover state and fits the selection to a given config.
 */
#include "quarn/ui/information/information_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quarn/core/utf8.hpp"
#include "quarn/event_config/notice_checks.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using event_config::ContactDetails;
using event_config::EventConfig;
using event_config::LocalizedText;
using mirelo::pt;

constexpr std::string_view kTemplateLabelProblem =
    "Hinweisvorlagen: Bitte eine kurze Bezeichnung ohne Zeilenumbrüche oder Steuerzeichen eingeben.";
constexpr std::size_t kPhoneLimit = 40;
constexpr float kCounterDrop = 9.0F;  // centres the counter on the 36-point button line
constexpr std::size_t kEmailLimit = 254;
constexpr std::size_t kWebsiteLimit = 2048;

// The field edits a copy and writes it back only on a change, so an unset value stays unset while
// merely displayed.
void optional_text_field(std::optional<std::string>& value, std::string_view caption, std::size_t limit) {
  muted_label(caption);
  std::string typed = value.value_or(std::string());
  if (text_input(typed, caption, INFINITY, limit).changed) write_back_optional(value, typed);
}

void template_fields(event_config::NoticeTemplate& notice, LocalizedTextEditor& versions, const EventConfig& config) {
  muted_label("Bezeichnung");
  text_input(notice.label, "Bezeichnung der Hinweisvorlage", INFINITY, kNoticeLabelLimit);
  localized_text_editor(versions, notice.text, "Text der Hinweisvorlage");
  // The check runs over all templates and the contact details, so the message can concern an entry
  // other than the one shown.
  if (const std::optional<std::string> problem = notice_template_problem(config)) help_text(*problem);
}

}  // namespace

bool choice_entry(std::string_view text, bool selected, int index, bool closes) {
  return text_row(static_cast<std::size_t>(index), text, selected, true, closes);
}

void disabled_hover_text(std::string_view text) {
  // Refers to the item drawn last, so the call must directly follow its button. ImGui reports
  // disabled items as not hovered unless this flag is set.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

void editor_section_caption(std::string_view title) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  label_str(title, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

bool frameless_button(std::string_view label, bool enabled) {
  return action_button(label, ButtonTone::Frameless, enabled).clicked;
}

// Switches one language version on or off without losing its text: off moves it into
// versions.hidden, on moves it back. Unticking "en" with the text "Hello" and ticking it again
// brings "Hello" back; a tag with nothing hidden starts empty. Asking for the state already in
// place changes nothing.
void set_text_version(LocalizedTextEditor& versions, LocalizedText& text, std::string_view tag, bool on) {
  const std::string key(tag);
  const auto present = text.translations.find(key);
  if (on) {
    if (present != text.translations.end()) return;
    std::string restored;
    if (const auto hidden = versions.hidden.find(key); hidden != versions.hidden.end()) {
      restored = std::move(hidden->second);
      versions.hidden.erase(hidden);
    }
    text.translations.emplace(key, std::move(restored));
    return;
  }
  if (present == text.translations.end()) return;
  versions.hidden[key] = std::move(present->second);
  text.translations.erase(present);
}

// Hiding moves the details into the stash and showing takes them out again, so toggling the switch
// keeps what was typed. Hiding when nothing is shown leaves an earlier stash untouched.
void set_contact_shown(InformationEditor& editor, std::optional<ContactDetails>& contact, bool on) {
  if (!on) {
    if (contact) editor.contact_stash = std::move(*contact);
    contact.reset();
    return;
  }
  if (contact) return;
  contact = editor.contact_stash ? std::move(*editor.contact_stash) : ContactDetails{};
  editor.contact_stash.reset();
}

// Follows the same stash rule for the help text inside the contact details; with no stash an empty
// text is created, which makes its editor appear.
void set_help_text_shown(InformationEditor& editor, ContactDetails& contact, bool on) {
  if (!on) {
    if (contact.text) editor.help_text_stash = std::move(*contact.text);
    contact.text.reset();
    return;
  }
  if (contact.text) return;
  contact.text = editor.help_text_stash ? std::move(*editor.help_text_stash) : LocalizedText{};
  editor.help_text_stash.reset();
}

bool add_notice_template(InformationEditor& editor, EventConfig& config) {
  if (config.notice_templates.size() >= kMaxNoticeTemplates) return false;
  // The size before the append is the new entry's index: with 3 templates the new one is at 3.
  editor.selected = config.notice_templates.size();
  config.notice_templates.push_back(event_config::NoticeTemplate{std::string(kNewTemplateLabel), LocalizedText{}});
  return true;
}

// Compares content as well as index, because a template edited or shifted since the question was
// asked must not be removed under the old answer.
bool removal_still_valid(const PendingTemplateRemoval& removal, const EventConfig& config) {
  return removal.index < config.notice_templates.size() && config.notice_templates[removal.index] == removal.copy;
}

void remove_notice_template(InformationEditor& editor, EventConfig& config, std::size_t index) {
  if (index >= config.notice_templates.size()) return;
  config.notice_templates.erase(config.notice_templates.begin() + static_cast<std::ptrdiff_t>(index));
  const std::size_t left = config.notice_templates.size();
  // The selection moves to the follower, or to the new last entry: erasing index 3 of 4 selects 2,
  // and erasing the only one gives 0.
  editor.selected = left == 0 ? 0 : std::min(index, left - 1);
  std::map<std::size_t, LocalizedTextEditor> moved;
  // Per-template editor state is keyed by position and must shift with the list. After removing
  // index 1, keys 0, 2 and 3 become 0, 1 and 2, while the state for key 1 is dropped.
  for (auto& [at, versions] : editor.template_versions) {
    if (at < index) moved.emplace(at, std::move(versions));
    if (at > index) moved.emplace(at - 1, std::move(versions));
  }
  editor.template_versions = std::move(moved);
  // The revision is part of the ImGui ids in notice_template_picker, so the template now at this
  // index does not inherit the widget state of the removed one.
  ++editor.revision;
}

// Returns the first problem found, or nullopt when there is none. Labels are checked ahead of the
// joint check of templates and contact details.
std::optional<std::string> notice_template_problem(const EventConfig& config) {
  for (const event_config::NoticeTemplate& notice : config.notice_templates) {
    if (event_config::check_label(notice.label)) return std::string(kTemplateLabelProblem);
  }
  if (const auto message = event_config::validate_listener_information(config.notice_templates, config.listener_contact)) {
    return std::string(*message);
  }
  return std::nullopt;
}

// Keeps the selection if the index still exists and clears stashes, hidden texts and a pending
// question, so none of them can be applied to another config.
void reset_information_editor(InformationEditor& editor, const EventConfig& config) {
  const std::size_t count = config.notice_templates.size();
  editor.selected = count == 0 ? 0 : std::min(editor.selected, count - 1);
  editor.pending_removal.reset();
  editor.contact_stash.reset();
  editor.help_text_stash.reset();
  editor.contact_versions = LocalizedTextEditor{};
  editor.template_versions.clear();
  ++editor.revision;
}

void write_back_optional(std::optional<std::string>& value, const std::string& typed) {
  if (typed.empty()) {
    value.reset();
  } else {
    value = typed;
  }
}

void localized_text_editor(LocalizedTextEditor& versions, LocalizedText& text, std::string_view label) {
  said_label("Standardtext", mirelo::text_size::kSmall, mirelo::palette::kMuted);
  text_area(text.primary, label, 3, kNoticeTextLimit);
  // Counts Unicode scalar values, not bytes: an "ü" stored as one code point counts as 1 although
  // it takes two bytes in UTF-8.
  said_help(fmt::format("{} / 200 Zeichen · Reiner Text", core::utf8::count_scalars(text.primary)));
  disclosure("localized-versions", "Weitere Textfassungen", [&] {
    said_help("Optionale Texte für die Zuhöreransicht. Die Inhalte werden manuell gepflegt.");
    for (const TextLanguage& language : kTextLanguages) {
      ImGui::PushID(language.tag.data(), language.tag.data() + language.tag.size());
      bool on = text.translations.contains(std::string(language.tag));
      if (checkbox_field(on, language.name).changed) set_text_version(versions, text, language.tag, on);
      // Looked up after the checkbox has acted, so a version just ticked shows its text area in
      // this frame and one just unticked is gone.
      if (const auto version = text.translations.find(std::string(language.tag)); version != text.translations.end()) {
        text_area(version->second, fmt::format("{} · {}", label, language.name), 2, kNoticeTextLimit);
        said_help(fmt::format("{} / 200 Zeichen", core::utf8::count_scalars(version->second)));
      }
      ImGui::PopID();
    }
  });
}

void notice_template_picker(std::string_view title, EventConfig& config, InformationEditor& editor) {
  editor_section_caption(title);
  help_text("Diese Texte können später für einen Hinweis an Zuhörer verwendet werden. Speichern "
            "veröffentlicht keinen Hinweis.");
  const std::size_t count = config.notice_templates.size();
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + pt(kCounterDrop));
  muted_label(fmt::format("{} / 20 Vorlagen", count));
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
  if (frameless_button("+ Vorlage", count < kMaxNoticeTemplates)) add_notice_template(editor, config);
  if (config.notice_templates.empty()) {
    help_text("Noch keine Vorlagen vorhanden.");
    return;
  }
  // Clamped before indexing, since the list may have become shorter than the stored selection.
  editor.selected = std::min(editor.selected, config.notice_templates.size() - 1);
  const std::string shown = config.notice_templates[editor.selected].label;
  select_field("notice-template-picker", "Hinweisvorlage bearbeiten", shown, INFINITY, 36.0F, 14.0F, [&] {
    for (std::size_t i = 0; i < config.notice_templates.size(); ++i) {
      if (choice_entry(config.notice_templates[i].label, i == editor.selected, static_cast<int>(i))) {
        editor.selected = i;
        ImGui::CloseCurrentPopup();
      }
    }
  });
  // Read after the select field, so a choice made there already decides which template the fields
  // below edit.
  const std::size_t selected = editor.selected;
  ImGui::PushID(static_cast<int>(selected));
  ImGui::PushID(static_cast<int>(editor.revision));
  template_fields(config.notice_templates[selected], editor.template_versions[selected], config);
  ImGui::PopID();
  ImGui::PopID();
  if (frameless_button("Vorlage entfernen …", true)) {
    // Stores a copy of the template alongside its index for removal_still_valid to compare.
    editor.pending_removal = PendingTemplateRemoval{selected, config.notice_templates[selected]};
  }
}

void contact_details_editor(std::string_view title, EventConfig& config, InformationEditor& editor) {
  editor_section_caption(title);
  help_text("Zugelassene Zuhörer können diese Angaben lesen. Sämtliche Angaben sind freiwillig.");
  bool shown = config.listener_contact.has_value();
  if (switch_field(shown, "Kontaktangaben anzeigen", "Für kommende Übertragungen dieser Veranstaltung.").changed) {
    set_contact_shown(editor, config.listener_contact, shown);
  }
  // Checked after the switch has acted, so the reference below is bound only to details that
  // exist.
  if (!config.listener_contact) return;
  ContactDetails& contact = *config.listener_contact;
  bool help = contact.text.has_value();
  if (checkbox_field(help, "Hilfetext ergänzen", "Ansprechperson oder Hilfe bei Tonproblemen.").changed) {
    set_help_text_shown(editor, contact, help);
  }
  if (contact.text) localized_text_editor(editor.contact_versions, *contact.text, "Hilfetext");
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  optional_text_field(contact.phone, "Telefon · optional", kPhoneLimit);
  optional_text_field(contact.email, "E-Mail · optional", kEmailLimit);
  optional_text_field(contact.website, "Webseite · optional", kWebsiteLimit);
  help_text("Webadressen beginnen mit https:// und enthalten keine Zugangsdaten.");
  if (const auto message = event_config::validate_contact_details(contact)) help_text(*message);
}

void confirm_remove_information_template(InformationEditor& editor, EventConfig& config, bool allow_confirm) {
  if (!editor.pending_removal) return;
  if (!removal_still_valid(*editor.pending_removal, config)) {
    editor.pending_removal.reset();
    return;
  }
  const std::string body = fmt::format(
      "„{}“ aus dem Entwurf entfernen? Erst Speichern übernimmt die Änderung. "
      "Veröffentlichte Hinweise bleiben erhalten.",
      editor.pending_removal->copy.label);
  const ConfirmResult answer = confirm_dialog(ConfirmSpec{
      .id = "remove-information-template",
      .title = "Hinweisvorlage entfernen?",
      .body = body,
      .cancel_label = "Behalten",
      .confirm_label = "Entfernen",
      .confirm_enabled = allow_confirm,
  });
  // The request is taken out of the editor first, so it is cleared whatever the second check says.
  // If neither button was pressed it stays, and the dialog is drawn again on the next call.
  if (answer.confirmed) {
    const PendingTemplateRemoval removal = std::move(*editor.pending_removal);
    editor.pending_removal.reset();
    if (removal_still_valid(removal, config)) remove_notice_template(editor, config, removal.index);
  } else if (answer.cancelled) {
    editor.pending_removal.reset();
  }
}

}  // namespace quarn::ui
