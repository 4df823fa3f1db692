#pragma once

// What the channel and notice dialogs share: the section caption, the small field
// label, the full-width picker and the discard question. Texts are also recorded, so a
// reader (and the tests) find what the dialog said.

#include <imgui.h>

#include <cfloat>
#include <functional>
#include <string_view>

#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app::dialog_section {

// 8 points of space, the title in 12-point muted text, 6 points of space.
inline void caption(std::string_view title) {
  ImGui::Dummy(ImVec2(0.0F, ui::mirelo::pt(8.0F)));
  ui::said_label(title, ui::mirelo::text_size::kCaption, ui::mirelo::palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, ui::mirelo::pt(6.0F)));
}

// A small label above a field (11 points, muted), recorded like the caption.
inline void field_label(std::string_view text) {
  ui::said_label(text, ui::mirelo::text_size::kSmall, ui::mirelo::palette::kMuted);
}

// A picker of the dialogs: full width, 36 high, 14-point text, the shown text painted
// as text (it may come from outside).
inline void picker_field(std::string_view id, std::string_view name, std::string_view shown,
                         const std::function<void()>& rows) {
  ui::select_field(id, name, shown, FLT_MAX, ui::mirelo::kFieldHeight, ui::mirelo::text_size::kBody, rows);
}

// "Eingaben verwerfen?" of a draft that was not sent yet: "Weiter bearbeiten" clears
// the flag; true when "Verwerfen und schließen" was pressed.
inline bool discard_question(std::string_view id, std::string_view body, bool& discard_open) {
  const ui::ConfirmResult answer = ui::confirm_dialog(ui::ConfirmSpec{
      .id = id,
      .title = "Eingaben verwerfen?",
      .body = body,
      .cancel_label = "Weiter bearbeiten",
      .confirm_label = "Verwerfen und schließen",
  });
  if (answer.cancelled) discard_open = false;
  return answer.confirmed;
}

}  // namespace quarn::app::dialog_section
