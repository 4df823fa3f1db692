/*
 * Edits the primary text of a notice and its optional language versions. A version is on exactly
 * when its tag is a key in text.translations; switching it moves its text between that map and the
 * caller's versions map, so the functions hold no state of their own.
 */
#include "notice_text_editor.hpp"

#include <imgui.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "live_channels/dialog_widgets.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

// The hints below spell out the same 200 and have to change with it.
constexpr std::size_t kTextChars = 200;

struct Version {
  std::string_view tag;
  std::string_view name;
};
constexpr std::array<Version, 4> kVersions{{
    {"de", "Deutsch"},
    {"en", "Englisch"},
    {"ru", "Russisch"},
    {"uk", "Ukrainisch"},
}};

}  // namespace

void switch_notice_version(NoticeTextVersions& versions, event_config::LocalizedText& text, std::string_view tag,
                           bool on) {
  const std::string key(tag);
  const auto present = text.translations.find(key);
  if (on) {
    // Already on: the text in use must not be replaced by a kept one.
    if (present != text.translations.end()) return;
    const auto kept = versions.find(key);
    std::string restored;
    if (kept != versions.end()) {
      // Moved out and erased, so a text lives in one of the two maps, not in both.
      restored = std::move(kept->second);
      versions.erase(kept);
    }
    text.translations.emplace(key, std::move(restored));
    return;
  }
  if (present == text.translations.end()) return;
  versions[key] = std::move(present->second);
  text.translations.erase(present);
}

void notice_text_editor(NoticeTextVersions& versions, event_config::LocalizedText& text, std::string_view label) {
  dialog_section::field_label("Standardtext");
  ui::text_area(text.primary, label, 3, kTextChars);
  ui::said_help(
      fmt::format("{} / 200 Zeichen \u00b7 Reiner Text", core::utf8::count_scalars(text.primary)));
  ui::disclosure("localized-versions", "Weitere Textfassungen", [&] {
    ui::said_help("Optionale Texte f\u00fcr die Zuh\u00f6reransicht. Die Inhalte werden manuell gepflegt.");
    for (const Version& version : kVersions) {
      // Repeated widgets need distinct ids per language; the tag is passed as a range because a
      // string_view promises no terminator.
      ImGui::PushID(version.tag.data(), version.tag.data() + version.tag.size());
      bool on = text.translations.contains(std::string(version.tag));
      if (ui::checkbox_field(on, version.name).changed) switch_notice_version(versions, text, version.tag, on);
      // Looked up again because the checkbox may have just added or removed the entry.
      if (const auto found = text.translations.find(std::string(version.tag)); found != text.translations.end()) {
        ui::text_area(found->second, fmt::format("{} \u00b7 {}", label, version.name), 2, kTextChars);
        ui::said_help(fmt::format("{} / 200 Zeichen", core::utf8::count_scalars(found->second)));
      }
      ImGui::PopID();
    }
  });
}

}  // namespace quarn::app
