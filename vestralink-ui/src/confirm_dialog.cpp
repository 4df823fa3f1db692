/*
 * Shows a question in a modal for one frame and hands the answer back as two flags. If the modal
 * is not open, both flags stay false. The shared dialog footer draws the buttons, with cancel in
 * its primary slot and confirm in its secondary one, so the prominent button is the one that
 * changes nothing.
 */
#include "quarn/ui/confirm_dialog.hpp"

#include <imgui.h>

#include <string>

#include "quarn/ui/form.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/popup_header.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

using mirelo::pt;

ConfirmResult confirm_dialog(const ConfirmSpec& spec) {
  ConfirmResult result;
  const std::string name(spec.id);
  const bool first = opened_this_frame(ImGui::GetID(name.c_str()), static_cast<std::uint64_t>(ImGui::GetFrameCount()));

  if (!begin_modal(spec.id, dialog_look(kConfirmDialogWidth))) return result;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 4.0F));
  FooterResult footer;
  {
    mirelo::FontScope font(mirelo::text_size::kBody);
    popup_header(spec.title);
    help_text(spec.body);
    FooterSpec footer_spec;
    footer_spec.primary_label = spec.cancel_label;
    footer_spec.secondary_label = spec.confirm_label;
    footer_spec.primary_enabled = true;
    footer_spec.secondary_enabled = spec.confirm_enabled;
    footer = dialog_footer(footer_spec);
    // Enter or Space right after the question appears keeps things as they are.
    if (first && footer.primary) detail::request_keyboard_focus(footer.primary->id);
  }
  ImGui::PopStyleVar();

  result.confirmed = footer.secondary_clicked;
  const bool cancel = footer.primary_clicked;
  const bool should_close = end_modal(result.confirmed || cancel);
  // A close that end_modal reports without a confirm click counts as a cancel, for example when
  // neither button was pressed.
  result.cancelled = cancel || (should_close && !result.confirmed);
  return result;
}

}  // namespace quarn::ui
