#include "quarn/ui/team/one_time_code.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"
#include "secret_edit_state.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

constexpr float kWidth = 560.0F;
constexpr float kCodeSize = 16.0F;

// The code in monospace, read-only but selectable, so that it can be marked and copied
// by hand. ImGui edits a plain buffer: the frame's copy is wiped right after, and the
// field's edit state once it is left.
void code_field(std::string_view code) {
  const std::size_t capacity = code.size() + 1;
  std::unique_ptr<char[]> scratch(new char[capacity]());
  std::copy_n(code.data(), code.size(), scratch.get());
  ImFont* mono = mirelo::mono_font();
  ImGui::PushFont(mono);
  // The monospace face is built at one size; the field scales it to 16 points.
  const float scale = mono->FontSize > 0.0F ? mirelo::pt(kCodeSize) / mono->FontSize : 1.0F;
  ImGui::SetWindowFontScale(scale);
  const float lines = std::max(1.0F, std::ceil(ImGui::CalcTextSize(scratch.get()).x /
                                               std::max(ImGui::GetContentRegionAvail().x - mirelo::pt(20.0F), 1.0F)));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, mirelo::pt(10.0F, 8.0F));
  ImGui::InputTextMultiline("##one-time-code", scratch.get(), capacity,
                            ImVec2(ImGui::GetContentRegionAvail().x,
                                   lines * ImGui::GetTextLineHeight() + mirelo::pt(20.0F)),
                            ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoUndoRedo);
  ImGui::PopStyleVar();
  detail::guard_secret_edit(ImGui::GetItemID());
  record_last_item(WidgetRole::TextField, "Einmaliger Code");
  ImGui::SetWindowFontScale(1.0F);
  ImGui::PopFont();
  explicit_bzero(scratch.get(), capacity);
}

void labelled_help(std::string_view text) {
  detail::vertical_space(mirelo::pt(6.0F));
  detail::text_label(mirelo::kit_font(mirelo::text_size::kBody), mirelo::palette::kMuted, text);
  record_last_item(WidgetRole::Label, text);
  detail::vertical_space(mirelo::pt(6.0F));
}

}  // namespace

bool one_time_code_dialog(const OneTimeCode& code) {
  bool close = false;
  if (!begin_modal(code.id, dialog_look(kWidth))) return false;
  {
    const DialogBodyScope body = dialog_body_frame(kWidth);
    popup_header(code.heading);
    ImGui::PushFont(mirelo::kit_font(mirelo::text_size::kBody, mirelo::FontWeight::Medium));
    label_str(code.subject, mirelo::text_size::kBody, mirelo::palette::kText);
    record_last_item(WidgetRole::Label, code.subject);
    ImGui::PopFont();
    code_field(code.code);
    labelled_help(code.detail);
    labelled_help(kOneTimeCodeNote);
    close = dialog_footer(FooterSpec{.primary_label = "Schließen"}).primary_clicked;
  }
  // end_modal reports the header's close button, the backdrop and Escape.
  return end_modal(close) || close;
}

}  // namespace quarn::ui
